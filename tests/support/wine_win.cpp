#include "support/wine.h"

#include <windows.h>

// Wine says so in its ntdll; Windows' has no such export.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
