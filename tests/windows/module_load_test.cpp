// ombreluxa.dll as Windows itself loads it: LoadLibraryW loads the module (and, beside it,
// libmx.dll and libmex.dll, which it imports from); its string table carries exactly the two
// texts, in English (United States); GetProcAddress finds mexFunction.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// $OMBRELUXA_MODULE (set by ctest), else ombreluxa.dll beside the test program.
std::filesystem::path modulePath()
{
    if (const char* env = std::getenv("OMBRELUXA_MODULE"); env != nullptr && *env != '\0')
        return env;
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return std::filesystem::path(exe).parent_path() / "ombreluxa.dll";
}

class LoadedModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module_ = LoadLibraryW(modulePath().wstring().c_str());
        loadError_ = module_ == nullptr ? GetLastError() : 0;
    }
    static void TearDownTestSuite()
    {
        if (module_ != nullptr)
            FreeLibrary(module_);
        module_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(module_, nullptr) << "LoadLibraryW(" << modulePath().string()
                                    << ") failed, error " << loadError_;
    }

    static inline HMODULE module_ = nullptr;
    static inline DWORD loadError_ = 0;
};

// Text of string id from the module's table; empty when it has none.
std::wstring loadString(HMODULE module, UINT id)
{
    // With a zero buffer length LoadStringW hands out a read-only pointer into the resource.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

TEST_F(LoadedModule, StringTableHoldsExactlyTheTwoTexts)
{
    struct Case {
        UINT id;
        const wchar_t* text;  // empty: no such string
    };
    constexpr Case cases[] = {
        {99, L""},
        {100, L"host native"},
        {101, L"not inlined"},
        {102, L""},
        {116, L""},  // first id of the next 16-string block
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadString(module_, c.id), c.text) << "string id " << c.id;
}

TEST_F(LoadedModule, StringTableIsInEnglishUnitedStatesOnly)
{
    // Strings are stored 16 to a block; ids 96..111 form block 7.
    const LPCWSTR block = MAKEINTRESOURCEW(100 / 16 + 1);
    std::vector<LANGID> languages;
    const auto collect = [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) -> BOOL {
        reinterpret_cast<std::vector<LANGID>*>(found)->push_back(language);
        return TRUE;
    };
    EXPECT_TRUE(EnumResourceLanguagesW(module_, MAKEINTRESOURCEW(6) /* RT_STRING */, block, collect,
                                       reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, std::vector<LANGID>{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)});
}

TEST_F(LoadedModule, FindsMexFunctionByName)
{
    EXPECT_NE(GetProcAddress(module_, "mexFunction"), nullptr);
}

}  // namespace
