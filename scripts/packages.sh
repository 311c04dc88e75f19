# Debian packages the project needs, and a helper that installs only what is missing.
# Sourced by scripts/run and scripts/test.

# Building and running the program. help2man makes the manual pages, with its Chinese
# section names from a zh_CN locale compiled from the sources in locales.
VEXLO_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config dpkg-dev
    qt6-base-dev libqt6opengl6-dev libgl-dev libxcb1-dev
    # Qt's bridge to screen readers, switched on where the session bus hangs: a private
    # class of Qt's (platform/accessibility_unix.cpp)
    qt6-base-private-dev
    help2man locales
    # announcing and finding servers on the LAN, through the Avahi daemon
    libavahi-client-dev
    # names that look alike: ICU's spoof checker (UTS #39)
    libicu-dev
    # our own D-Bus connections (bus/, on sd-bus): desktop notifications, the start-up
    # check of the session bus, the connection check's questions to firewalld
    libsystemd-dev
    fonts-arphic-uming fonts-wqy-zenhei
    # Qt's own buttons and menus in Chinese (qtbase_zh_CN.qm), loaded at start-up
    qt6-translations-l10n
    # "打开记录文件夹" shows the transcripts' folder through xdg-open
    xdg-utils
)

# What the tests need beyond that: an X server with a small window manager, tools
# that drive and read the windows, and raw TCP peers. The README's terminal recipes
# run nc from netcat-openbsd under luit from x11-utils; xwd from x11-apps takes
# screenshots. cpack's DEB generator runs `file` on the installed binaries to find
# their shared library dependencies. lintian checks the package; man-db and groff
# render the manual pages. Tests that need name lookups run in network namespaces of
# their own (ip, from iproute2).
VEXLO_TEST_PACKAGES=(
    xvfb xauth openbox xdotool xclip x11-utils x11-apps netcat-openbsd
    python3 clang libclang-rt-14-dev
    desktop-file-utils appstream file lintian man-db groff
    # the virtual LAN of the discovery test: a system bus and an Avahi daemon per host,
    # and a fake firewalld that never answers, run on it with Debian's Python
    iproute2 dbus avahi-daemon avahi-utils python3-dbus
    # the connection check's faults (a firewall rule on the server's host: nftables,
    # whose service stays disabled) and the firewall definitions the package ships, read
    # and used by firewalld's and ufw's own code. python3-firewall is firewalld's code
    # without its daemon: the package firewalld would start the daemon and firewall this
    # machine. ufw's firewall stays off until it is enabled. The connection check's talk
    # with firewalld is tested against a mock firewalld on a bus of the test's own.
    nftables python3-firewall ufw
    # a screen reader's view: the accessibility bus, a listener on it, and Orca itself
    at-spi2-core python3-pyatspi orca
    # desktop notifications, on a session bus of each test's own: a real daemon
    dunst
    # the Windows build's windows read from their pixels, under wine (tests/wine)
    tesseract-ocr tesseract-ocr-chi-sim
)

# Building for Windows (scripts/windows-toolchain): MinGW-w64's compiler in its posix
# thread model, wine to run what it builds, and what cross-building ICU and Qt's qtbase
# from Debian's source packages takes: apt-get source unpacks with dpkg-dev, ICU builds
# with make and runs Debian's ICU tools (icu-devtools) for its data, Qt builds with CMake
# and Ninja and runs Debian's Qt tools (moc, rcc, uic) of the same version. Qt's Chinese
# translation for Windows is the same file as for Linux, from qt6-translations-l10n.
# pkg-config finds ICU for Windows as it does for Linux.
VEXLO_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix wine wine64
    cmake ninja-build make dpkg-dev pkg-config
    icu-devtools qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    # the downloads: the installer (makensis, with its Simplified Chinese texts) and the zip
    nsis zip
    # reading the program's resources back as Explorer does (wrestool)
    icoutils
)

vexlo_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
