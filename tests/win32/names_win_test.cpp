// Names exactly as Windows reports them. Every program of the system (these tests too)
// runs with UTF-8 as its ANSI code page, which holds every name; what a process with a
// code page such as 1252 would have done with a name is shown on the named code page: a
// name it cannot carry is refused, never turned into a look-alike of another file's name.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text_encoding.h"
#include "platform/win32/code_page_text.h"
#include "test_util.h"

namespace {

// Creates the file Name (UTF-16, as the system takes it) in Folder.
void MakeFile(const std::string& Folder, const std::u16string& Name) {
    std::u16string path;
    ASSERT_TRUE(SystemToWideExact(Folder + "\\", path));
    path += Name;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST(WindowsNames, TheManifestMakesUtf8TheCodePage) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(WindowsNames, ConversionsAreExactOrRefused) {
    struct Case {
        unsigned CodePage;
        std::u16string Wide;
        bool Carried;
        std::string Bytes;
    };
    const std::vector<Case> cases = {
        {1252, u"a.txt", true, "a.txt"},
        {1252, u"\u00e9t\u00e9 \u20ac.txt", true, "\xE9t\xE9 \x80.txt"},
        // Best fit would make these "a.txt" and a double quote: another file, and the end
        // of a quoted argument.
        {1252, u"\uFF41.txt", false, ""},
        {1252, u"b\uFF02 & echo INJECTED> pwned.txt & \uFF02.txt", false, ""},
        {1252, u"\u041f\u0430\u043f\u043a\u0430", false, ""},
        {1252, u"x\xD800.txt", false, ""},
        {65001, u"\uFF41.txt", true, "\xEF\xBD\x81.txt"},
        {65001, u"\uFF02", true, "\xEF\xBC\x82"},
        {65001, u"\u041f\u0430\u043f\u043a\u0430", true, "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"},
        {65001, u"\xD83D\xDE00", true, "\xF0\x9F\x98\x80"},
        {65001, u"x\xD800.txt", false, ""},
        {65001, u"\xDE00\xD83D", false, ""},
        {932, u"\u3042\uFF41", true, "\x82\xA0\x82\x81"},
        {932, u"caf\u00e9", false, ""},
        {65001, u"", true, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = "not cleared";
        EXPECT_EQ(WideToCodePageExact(c.CodePage, c.Wide, bytes), c.Carried) << c.CodePage << " " << c.Bytes;
        EXPECT_EQ(bytes, c.Bytes) << c.CodePage;
        if (!c.Carried) continue;
        std::u16string back;
        EXPECT_TRUE(CodePageToWideExact(c.CodePage, c.Bytes, back));
        EXPECT_EQ(back, c.Wide);
    }
    std::u16string wide = u"not cleared";
    EXPECT_FALSE(CodePageToWideExact(65001, "\xC3(", wide));
    EXPECT_EQ(wide, u"");
    // The process's own text is UTF-8, so the system's conversions carry these names.
    std::string name;
    EXPECT_TRUE(WideToSystemExact(u"\uFF41.txt", name));
    EXPECT_EQ(name, "\xEF\xBD\x81.txt");
    EXPECT_FALSE(WideToSystemExact(u"\xD800", name));
}

// "ａ.txt" beside "a.txt": the catch-up's listing gives each under its own name; the 8-bit
// listing of a process with code page 1252 gave "a.txt" twice.
TEST(WindowsNames, TheListingGivesEachNameAsItIs) {
    testutil::TempDir dir;
    MakeFile(dir.Path(), u"a.txt");
    MakeFile(dir.Path(), u"\uFF41.txt");
    MakeFile(dir.Path(), u"b\uFF02 & x \uFF02.txt");
    std::vector<TFolderFile> files;
    std::vector<std::string> unrepresentable;
    ASSERT_TRUE(ListFolderFiles(dir.Path(), false, files, &unrepresentable));
    std::vector<std::string> names;
    for (const TFolderFile& f : files) names.push_back(f.FullName);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.Path() + "\\";
    EXPECT_EQ(names, (std::vector<std::string>{prefix + "a.txt", prefix + "b\xEF\xBC\x82 & x \xEF\xBC\x82.txt",
                                               prefix + "\xEF\xBD\x81.txt"}));
    EXPECT_TRUE(unrepresentable.empty());
}

}  // namespace
