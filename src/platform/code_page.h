#pragma once
// Facts of the system's 8-bit code page that text searches must respect.

// True when Byte begins a two-byte character in the system code page (a double-byte
// code page on Windows); never on Linux, whose text is UTF-8.
bool IsSystemLeadByte(unsigned char Byte);
