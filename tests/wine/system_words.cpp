// Prints the system's own words for a Windows error code (FormatMessage, in the language
// of the user's Windows) as UTF-8 on its standard output, as they are, line break
// included: what a scenario compares the program's error boxes with. Nothing when the
// system has no words for the code.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    const DWORD code = DWORD(std::wcstoul(argv[1], nullptr, 10));
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    if (length == 0)
        return 0;
    const int size = WideCharToMultiByte(CP_UTF8, 0, words, int(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, words, int(length), utf8.data(), size, nullptr, nullptr);
    LocalFree(words);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), DWORD(utf8.size()), &written, nullptr);
    return 0;
}
