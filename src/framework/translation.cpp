/*
 * Returns Text unchanged; no lookup takes place.
 */
#include "framework/translation.h"

std::string Translated(const std::string& Text) { return Text; }
