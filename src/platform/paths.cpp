/*
 * Splits file names at the platform's delimiters, scanning from the end. SplitBeneath checks that
 * a name lies strictly below a folder and breaks the rest into parts, refusing any part that could
 * lead somewhere else.
 */
#include "platform/paths.h"

#include "platform/code_page.h"

namespace {
// Returns the index of the last delimiter, or npos when there is none. For "a/b/c" on Linux it
// returns 3, so ExtractFilePath gives "a/b/" and ExtractFileName gives "c".
size_t LastDelimiter(const std::string& s) {
    for (size_t i = s.size(); i > 0; --i) {
        if (IsPathDelimiter(s[i - 1])) return i - 1;
    }
    return std::string::npos;
}
}  // namespace

std::string ExtractFilePath(const std::string& FileName) {
    size_t p = LastDelimiter(FileName);
    return p == std::string::npos ? std::string() : FileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& FileName) {
    size_t p = LastDelimiter(FileName);
    return p == std::string::npos ? FileName : FileName.substr(p + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
    if (!Path.empty() && Path.back() == PathDelimiter()) return Path;
    return Path + PathDelimiter();
}

bool SplitBeneath(const std::string& Folder, const std::string& FileName, std::vector<std::string>& Parts) {
    Parts.clear();
    if (Folder.empty()) return false;
    std::string prefix = IncludeTrailingPathDelimiter(Folder);
    // Using <= rejects a FileName equal to the prefix, so at least one byte must follow it.
    if (FileName.size() <= prefix.size() || FileName.compare(0, prefix.size(), prefix) != 0) return false;
    std::string part;
    auto take = [&]() {
        if (part.empty() || part == "." || part == "..") return false;
        Parts.push_back(part);
        part.clear();
        return true;
    };
    for (size_t i = prefix.size(); i < FileName.size(); ++i) {
        char c = FileName[i];
        // The second byte of a double-byte character may have a delimiter's code.
        if (IsSystemLeadByte(static_cast<unsigned char>(c)) && i + 1 < FileName.size()) {
            part += c;
            part += FileName[++i];
        } else if (c == PathDelimiter()) {
            if (!take()) return false;
        } else if (IsPathDelimiter(c) || c == '/') {
            return false;
        } else {
            part += c;
        }
    }
    // The last part is checked too, so a trailing delimiter fails. For example, "/srv" and
    // "/srv/a/b" give the parts "a" and "b".
    return take();
}
