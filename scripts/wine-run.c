/* The Windows half of scripts/wine-run: gives the program the QT_* variables of the
 * Unix environment, which wine itself leaves behind (so that a Linux desktop's Qt
 * settings cannot reach Windows programs). wine-run hands each one over as
 * VEXLO_WINE_QT_...; this restores its name, starts the program named on the command
 * line with the rest of that line unchanged, and ends with the program's exit code.
 *
 * VEXLO_WINE_RUN_DESKTOP names a desktop of its own for the program: wine-run gives one
 * to programs that run without a display. Wine's desktop takes the display of the
 * program that made it, and a desktop made without one could not show a window of a
 * later program that has one.
 *
 * The program runs in a job that ends with this process, so a test killed for its
 * time-out takes the program with it. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* VEXLO_WINE_QT_X becomes QT_X. */
static const wchar_t renamed[] = L"VEXLO_WINE_";
static const wchar_t renamedQt[] = L"VEXLO_WINE_QT_";

static void restoreVariables(void)
{
    const size_t renamedLength = wcslen(renamed);
    const size_t renamedQtLength = wcslen(renamedQt);
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; *entry; entry += wcslen(entry) + 1) {
        const wchar_t *equals = wcschr(entry, L'=');
        if (!equals || wcsncmp(entry, renamedQt, renamedQtLength) != 0)
            continue;
        const size_t nameLength = (size_t)(equals - entry);
        wchar_t *name = malloc((nameLength + 1) * sizeof *name);
        if (!name)
            break;
        wmemcpy(name, entry, nameLength);
        name[nameLength] = L'\0';
        SetEnvironmentVariableW(name + renamedLength, equals + 1);
        SetEnvironmentVariableW(name, NULL);
        free(name);
    }
    FreeEnvironmentStringsW(block);
}

/* The command line after this program's own name, which Windows' rules quote without
 * escapes: the rest is the program to run and its arguments, as wine quoted them. */
static wchar_t *commandAfterOwnName(void)
{
    wchar_t *line = GetCommandLineW();
    if (*line == L'"') {
        for (++line; *line && *line != L'"'; ++line) {
        }
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

int wmain(void)
{
    restoreVariables();
    wchar_t *command = _wcsdup(commandAfterOwnName());
    if (!command || !*command) {
        fputs("usage: wine-run.exe PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }

    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup = {0};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    wchar_t desktop[256];
    const DWORD desktopLength = GetEnvironmentVariableW(L"VEXLO_WINE_RUN_DESKTOP", desktop, 256);
    if (desktopLength > 0 && desktopLength < 256)
        startup.lpDesktop = desktop;
    SetEnvironmentVariableW(L"VEXLO_WINE_RUN_DESKTOP", NULL);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"wine-run: cannot start %ls (Windows error %lu)\n", command, GetLastError());
        return 127;
    }
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);

    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    /* A Unix exit status keeps 8 bits: an exception code such as 0xC0000005 would
     * arrive as some small number, or as 0. */
    if (code > 255) {
        fwprintf(stderr, L"wine-run: the program ended with code 0x%08lX\n", code);
        return 255;
    }
    return (int)code;
}
