/*
 * Looks for a document type declaration in a settings file's raw bytes, before any parser reads
 * them. MarkupView first reduces the bytes to one char per character, which is enough to see the
 * markup. DeclaresDocumentType then steps over white space, processing instructions and comments
 * in the prolog, and checks whether "<!DOCTYPE" comes next.
 */
#include "platform/xml_document.h"

namespace {

// The document's characters as far as markup is concerned: ASCII as itself, anything
// else as a character that is neither white space nor markup.
std::string MarkupView(const std::string& Bytes) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Bytes[i]); };
    const std::size_t n = Bytes.size();
    const bool littleMark = n >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    const bool bigMark = n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
    const bool littleEndian = littleMark || (n >= 2 && byte(0) == '<' && byte(1) == 0);
    const bool bigEndian = bigMark || (n >= 2 && byte(0) == 0 && byte(1) == '<');
    std::string view;
    if (littleEndian || bigEndian) {
        // Reading starts after a byte-order mark, and an odd last byte is dropped: FF FE 3C 00 21
        // 00 gives "<!".
        for (std::size_t i = littleMark || bigMark ? 2 : 0; i + 1 < n; i += 2) {
            unsigned unit = littleEndian ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
            view += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return view;
    }
    // Only a UTF-8 mark is removed; any other bytes are read as they stand.
    std::size_t start = n >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
    return Bytes.substr(start);
}

bool IsXmlSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

std::string DocumentTypeRefusal(const std::string& FileName) {
    return "\"" + FileName +
           "\" is refused: it holds a document type declaration (DTD, \"<!DOCTYPE\"), which may declare "
           "entities; the settings file takes none";
}

bool DeclaresDocumentType(const std::string& Bytes) {
    const std::string text = MarkupView(Bytes);
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && (IsXmlSpace(text[i]) || text[i] == '\0')) ++i;
        if (text.compare(i, 2, "<?") == 0) {
            std::size_t end = text.find("?>", i + 2);
            // An instruction or comment that never closes ends the search with no declaration
            // found.
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (text.compare(i, 4, "<!--") == 0) {
            std::size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) return false;
            i = end + 3;
        } else {
            // Anything else ends the prolog. At the end of the text the rest is empty and the
            // comparison fails, so an empty file gives false.
            return text.compare(i, 9, "<!DOCTYPE") == 0;
        }
    }
}
