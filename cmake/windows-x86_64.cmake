# Cross-compiling for 64-bit Windows on Debian, with Debian's MinGW-w64 in its posix
# thread model (std::thread and std::mutex, which Qt and ICU need), against the Qt for
# Windows (with its ICU) that scripts/windows-toolchain builds:
#
#   qt=$(scripts/windows-toolchain)
#   cmake -S . -B build/windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake -DCMAKE_PREFIX_PATH="$qt"
#
# Qt's own build uses this file too, so a change here builds Qt anew (the cache's key
# includes this file). Qt's host tools (moc, rcc, uic) are Debian's.
# Programs run under wine through scripts/wine-run, in a wine prefix in the build
# folder: that is how ctest runs the tests, and CMake's try_run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and CMake packages for Windows only, never Linux's: MinGW's own, and
# the prefixes given (the cross-built Qt), searched as roots of their own.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's tools that run during the build come from Debian's Qt for Linux, of the same version.
set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine: its tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake
    CACHE PATH "Qt for the build machine: its CMake packages")

# pkg-config (ICU, for one) looks only at the Windows prefixes.
set(vexlo_windows_pkgconfig "")
foreach(vexlo_windows_dir IN LISTS CMAKE_PREFIX_PATH)
    list(APPEND vexlo_windows_pkgconfig ${vexlo_windows_dir}/lib/pkgconfig)
endforeach()
list(JOIN vexlo_windows_pkgconfig ":" vexlo_windows_pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} "${vexlo_windows_pkgconfig}")
unset(ENV{PKG_CONFIG_PATH})

# The Qt prefix among those given: its bin folder is where wine finds the Qt and ICU DLLs.
cmake_path(SET vexlo_windows_run NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
list(APPEND vexlo_windows_run --prefix "${CMAKE_BINARY_DIR}/wine")
foreach(vexlo_windows_dir IN LISTS CMAKE_PREFIX_PATH)
    if(EXISTS "${vexlo_windows_dir}/bin/Qt6Core.dll")
        list(APPEND vexlo_windows_run --qt "${vexlo_windows_dir}")
        break()
    endif()
endforeach()
list(APPEND vexlo_windows_run --)
set(CMAKE_CROSSCOMPILING_EMULATOR "${vexlo_windows_run}")
