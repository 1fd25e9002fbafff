#include "platform/code_page.h"

// UTF-8 never puts an ASCII byte inside a character, so a byte search cannot begin mid-character
// on an ASCII pattern, and no byte counts as a lead byte here.
bool IsSystemLeadByte(unsigned char) { return false; }
