/*
 * Prints the text, not the caption: errors go to stderr and other kinds to stdout, flushed at
 * once.
 */
#include "platform/message_box.h"

#include <cstdio>

void ShowMessageBox(const std::string&, const std::string& Text, TMessageKind Kind) {
    std::FILE* stream = Kind == TMessageKind::mkError ? stderr : stdout;
    std::fprintf(stream, "%s\n", Text.c_str());
    std::fflush(stream);
}
