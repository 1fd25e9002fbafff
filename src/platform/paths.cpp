#include "platform/paths.h"

namespace {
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
