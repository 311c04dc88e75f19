/* Stands in for netsh.exe in the installer test's wine prefix, where wine's own netsh is a
 * stub that does nothing and answers 0. Appends one line to the file that VEXLO_NETSH_LOG
 * names: its own path (so the test sees which netsh the installer ran) and each argument
 * as the program received it, separated by tabs, in UTF-8. Ends with the code that
 * VEXLO_NETSH_EXIT_<VERB> gives for the verb (add, delete) where that is set, else 0. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>
#include <wctype.h>

static void writeUtf8(FILE* file, const wchar_t* text)
{
    char bytes[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (length > 1)
        fwrite(bytes, 1, (size_t)(length - 1), file);
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t log[MAX_PATH];
    if (!GetEnvironmentVariableW(L"VEXLO_NETSH_LOG", log, MAX_PATH))
        return 90;
    FILE* file = _wfopen(log, L"ab");
    if (!file)
        return 91;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    writeUtf8(file, self);
    for (int i = 1; i < argc; ++i) {
        fputc('\t', file);
        writeUtf8(file, argv[i]);
    }
    fputc('\n', file);
    fclose(file);

    if (argc > 3) {
        wchar_t name[64];
        swprintf(name, 64, L"VEXLO_NETSH_EXIT_%ls", argv[3]);
        for (wchar_t* c = name; *c; ++c)
            *c = (wchar_t)towupper(*c);
        wchar_t code[16];
        if (GetEnvironmentVariableW(name, code, 16))
            return _wtoi(code);
    }
    return 0;
}
