/*
 * Decides whether a change's path passes a watcher's include and exclude texts by plain substring
 * search on the path with only A to Z lowercased. Each text is split into patterns; a pattern
 * counts only where it begins on a character boundary of the system code page. Exclude is checked
 * only when include passed.
 */
#include "events/name_filter.h"

#include "platform/ascii_text.h"
#include "platform/code_page.h"

namespace {

bool AnyOccurs(const std::string& LowerName, const std::vector<std::string>& Patterns) {
    for (const std::string& pattern : Patterns)
        if (PatternOccurs(LowerName, LowerAscii(pattern), IsSystemLeadByte)) return true;
    return false;
}

}  // namespace

std::vector<std::string> SplitFilterPatterns(const std::string& PatternText) {
    std::vector<std::string> patterns;
    std::string current;
    size_t i = 0;
    while (i < PatternText.size()) {
        char c = PatternText[i];
        // Each separator ends a pattern, even an empty one: "a;;b" gives "a", "" and "b".
        if (c == ';' || c == '\n') {
            patterns.push_back(current);
            current.clear();
            ++i;
        } else if (c == '\r') {
            patterns.push_back(current);
            current.clear();
            // CR LF counts as one break, so "a\r\nb" gives two patterns, not an empty one between
            // them.
            i += (i + 1 < PatternText.size() && PatternText[i + 1] == '\n') ? 2 : 1;
        } else {
            current += c;
            ++i;
        }
    }
    // A separator at the very end adds no empty pattern: "a;" gives only "a".
    if (!current.empty()) patterns.push_back(current);
    return patterns;
}

bool PatternOccurs(const std::string& Name, const std::string& Pattern, bool (*IsLeadByte)(unsigned char)) {
    // An empty pattern never matches, so an empty entry from the split cannot let every name
    // through.
    if (Pattern.empty() || Pattern.size() > Name.size()) return false;
    size_t last = Name.size() - Pattern.size();
    for (size_t i = 0; i <= last;) {
        if (Name.compare(i, Pattern.size(), Pattern) == 0) return true;
        // Step over a whole character, so no match begins on a trailing byte.
        i += (IsLeadByte(static_cast<unsigned char>(Name[i])) && i + 1 < Name.size()) ? 2 : 1;
    }
    return false;
}

bool MatchFileNameFilter(const std::string& FileName, const std::string& IncludeText, const std::string& ExcludeText) {
    // Only A to Z: letters of the code page beyond ASCII keep their case, as the filter always did.
    const std::string name = LowerAscii(FileName);
    std::vector<std::string> include = SplitFilterPatterns(IncludeText);
    // Only an include text with no patterns at all passes everything; one of just separators, such
    // as ";", gives an empty pattern that never matches, so nothing passes.
    bool result = include.empty() || AnyOccurs(name, include);
    if (result && AnyOccurs(name, SplitFilterPatterns(ExcludeText))) result = false;
    return result;
}
