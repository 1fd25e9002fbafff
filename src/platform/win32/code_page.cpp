/*
 * Reports whether a byte starts a two-byte character of the ANSI code page.
 */
#include "platform/code_page.h"

#include <windows.h>

bool IsSystemLeadByte(unsigned char Byte) { return IsDBCSLeadByte(Byte) != 0; }
