#include "support/openhandles.h"

#include <windows.h>

int openDescriptorCount()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? int(count) : -1;
}
