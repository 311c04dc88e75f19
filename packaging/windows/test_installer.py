#!/usr/bin/env python3
"""The Windows downloads that scripts/windows-package makes, tried under wine as a user
would: the portable zip unpacked and started, the installer run silently (/S) and its
uninstaller too, in a wine prefix of this test's own, on an X server of its own (Xvfb).

    packaging/windows/test_installer.py [DIST]      (DIST: build/windows/dist)

What it checks:
- the zip: one top folder holding the program, the Qt, ICU and MinGW DLLs, the two
  plugins, qt.conf, Qt's Chinese translation and the licence texts, every .exe and .dll
  stripped; unpacked, its vexlo-chat.exe --version runs with no other DLL folder on the
  search path, so the DLLs it ships are all that it needs;
- the installer: exit code 0; in Program Files the zip's files and an uninstaller, no
  other; the Start-menu shortcuts "Vexlo在线聊天" and "作为服务端启动" (read from the .lnk
  files, and the second started through the shell); the Uninstall key that Apps lists;
  the Windows Firewall rule's netsh commands; the installed program's --version, and a
  start that shows the connection dialog with Qt's translation loaded;
- the uninstaller: exit code 0, the firewall rule removed, and nothing left of the files,
  the shortcuts or the key.

Wine's own netsh.exe is a stub that does nothing and answers 0 to everything (wine 8.0),
so the prefix gets a stand-in (tests/fake_netsh.c) that records the commands it is given,
and answers "delete" at the first install as Windows does where no rule matches (exit
code 1). Whether Windows Firewall then lets connections in cannot be seen under wine.

Exit code 0 when every check passed, 1 otherwise; 77 when a tool it needs is missing.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
PRODUCT = "Vexlo在线聊天"
PUBLISHER = "Vexlo 开发团队"
SERVER_SHORTCUT = "作为服务端启动"
INSTDIR = r"C:\Program Files\Vexlo Chat"
MENU = "ProgramData/Microsoft/Windows/Start Menu/Programs/" + PRODUCT
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\vexlo-chat"
LOGIN_TITLE = "登录"
# A start that the slowest machine still makes: wine's first start of a prefix's
# programs, Qt loading its DLLs. The checks wait for events, this is only their limit.
DEADLINE = 90

TOOLS = ["wine", "wineboot", "wineserver", "Xvfb", "xdotool", "x86_64-w64-mingw32-gcc-posix"]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS  {name}")
        else:
            self.failed += 1
            print(f"FAIL  {name}" + (f": {detail}" if detail else ""))
        return ok


def unix_path(prefix, windows_path):
    """The file in the wine prefix that a C:\\ path names."""
    assert windows_path[:3].upper() == "C:\\"
    return prefix / "drive_c" / windows_path[3:].replace("\\", "/")


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def pe_debug_sections(data):
    """The names of a PE file's DWARF sections (.debug_*), which stripping removes; None
    for a file that is no PE file. Long section names stand in the COFF string table,
    after the symbols, as "/offset"."""
    if data[:2] != b"MZ":
        return None
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    sections, symbols_at, symbols, optional_size = struct.unpack_from("<2xH4xIIH", data, offset + 4)
    strings_at = symbols_at + symbols * 18
    names = []
    for i in range(sections):
        raw = data[offset + 24 + optional_size + i * 40:][:8].rstrip(b"\0")
        if raw.startswith(b"/") and symbols_at:
            start = strings_at + int(raw[1:])
            raw = data[start:data.index(b"\0", start)]
        names.append(raw.decode("ascii", "replace"))
    return [n for n in names if n.startswith(".debug")]


def read_shortcut(path):
    """The target, arguments and working folder of a Windows shell link (.lnk), as
    [MS-SHLLINK] lays it out."""
    data = path.read_bytes()
    if data[:4] != b"\x4c\0\0\0":
        raise ValueError(f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    show = struct.unpack_from("<I", data, 0x3C)[0]
    pos = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header = struct.unpack_from("<II", data, pos)
        link_flags = struct.unpack_from("<I", data, pos + 8)[0]
        if link_flags & 0x1:  # VolumeIDAndLocalBasePath
            if header >= 0x24:
                start = pos + struct.unpack_from("<I", data, pos + 28)[0]
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[start:end].decode("utf-16-le")
            else:
                start = pos + struct.unpack_from("<I", data, pos + 16)[0]
                target = data[start:data.index(b"\0", start)].decode("ascii", "replace")
        pos += size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if unicode else 1
            raw = data[pos:pos + count * width]
            # Wine counts the terminating NUL as well; Windows does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "ascii", "replace").rstrip("\0")
            pos += count * width
    return {"target": target, "arguments": strings.get("arguments", ""),
            "workdir": strings.get("workdir", ""), "description": strings.get("name", ""),
            "show": show}


def registry_key(reg_file, key):
    """The values of one key in a wine registry file (system.reg), or None."""
    header = "[" + key.replace("\\", "\\\\") + "]"
    values = None
    for line in reg_file.read_text(encoding="utf-8", errors="replace").splitlines():
        if values is None:
            if line.startswith(header + " ") or line == header:
                values = {}
            continue
        if not line:
            break
        match = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not match:
            continue
        name, value = unescape(match.group(1)), match.group(2)
        if value.startswith('"'):
            values[name] = unescape(value[1:-1])
        elif value.startswith("dword:"):
            values[name] = int(value[6:], 16)
        else:
            values[name] = value
    return values


def unescape(text):
    """A string as wine's registry files write it: \\\\, \\", \\n and \\xHHHH."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                digits = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:]).group(0)
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def netsh_calls(log):
    """The calls the stand-in netsh recorded: its path and its arguments, each."""
    if not log.exists():
        return []
    return [line.split("\t") for line in log.read_text(encoding="utf-8").splitlines() if line]


def settings_of(arguments):
    """netsh's name=value arguments as a dict."""
    return dict(a.split("=", 1) for a in arguments if "=" in a)


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


class Wine:
    """A wine prefix of this test's own, with an X server of its own."""

    def __init__(self, work):
        self.prefix = work / "wine"
        self.netsh_log = work / "netsh.log"
        self.read_display, write_display = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_display), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=[write_display], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_display)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(self.read_display, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(self.read_display)
        # The environment of a Windows user: no Qt or MinGW folder on the DLL search path,
        # no Qt variable, the stand-in netsh instead of wine's.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_", "WINE")) and k not in ("DISPLAY", "XAUTHORITY")}
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # No Mono or Gecko, which a new prefix would offer to fetch.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;netsh.exe=n",
            "DISPLAY": ":" + display.decode().strip(),
            "VEXLO_NETSH_LOG": windows_path(self.netsh_log),
        })

    def run(self, *args, extra_env=None, timeout=DEADLINE):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run(["wine", *args], env=env, capture_output=True, timeout=timeout)

    def wait_idle(self):
        """Until every program of the prefix has ended, and its registry is on disk."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=DEADLINE * 2, check=False)

    def kill_all(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_idle()

    def set_up(self, fake_netsh):
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=DEADLINE * 2, check=True)
        # Qt 6 needs Windows 10; a new prefix says Windows 7.
        subprocess.run(["winecfg", "-v", "win10"], env=self.env, capture_output=True, timeout=DEADLINE, check=True)
        # No debugger for a program that crashes: wine's would end it with exit code 0.
        self.run("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                 "/v", "Debugger", "/t", "REG_SZ", "/d", "", "/f")
        shutil.copy(fake_netsh, self.prefix / "drive_c/windows/system32/netsh.exe")
        self.wait_idle()

    def windows(self):
        """The titles of the X windows on this test's display."""
        found = subprocess.run(["xdotool", "search", "--name", "."], env=self.env,
                               capture_output=True, text=True)
        titles = []
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                  capture_output=True, text=True)
            titles.append(name.stdout.strip())
        return titles

    def programs(self):
        """The command lines of this prefix's Windows programs (wine names its processes so)."""
        lines = []
        for proc in Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                environ = (proc / "environ").read_bytes().split(b"\0")
                cmdline = (proc / "cmdline").read_bytes()
            except OSError:
                continue
            if f"WINEPREFIX={self.prefix}".encode() in environ:
                lines.append(cmdline.replace(b"\0", b" ").decode("utf-8", "replace").strip())
        return lines

    def close(self):
        self.kill_all()
        self.xvfb.terminate()
        self.xvfb.wait()


def wait_for(what, timeout=DEADLINE):
    """Polls `what` until it answers something true, or the time is up (None)."""
    end = time.monotonic() + timeout
    while True:
        answer = what()
        if answer or time.monotonic() > end:
            return answer or None
        time.sleep(0.2)


def check_zip(check, zip_path, version):
    with zipfile.ZipFile(zip_path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        top = f"vexlo-chat-{version}-windows-x86_64/"
        check("zip: one top folder named after the version", all(n.startswith(top) for n in names),
              f"names outside {top}: {[n for n in names if not n.startswith(top)][:5]}")
        inside = {n[len(top):] for n in names if n.startswith(top)}
        wanted = ["vexlo-chat.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll",
                  "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll",
                  "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "qt.conf",
                  "translations/qtbase_zh_CN.qm", "LICENSE.txt", "README.txt",
                  "manual.zh_CN.txt", "manual.en.txt",
                  "licenses/qtbase/LGPL-3.0-only.txt", "licenses/icu/LICENSE"]
        missing = [w for w in wanted if w not in inside]
        for pattern in (r"icuuc\d+\.dll", r"icuin\d+\.dll", r"icudt\d+\.dll"):
            if not any(re.fullmatch(pattern, n) for n in inside):
                missing.append(pattern)
        check("zip: the program, its DLLs, plugins, qt.conf, translation, licences and manuals", not missing,
              f"missing {missing}")
        qt_conf = archive.read(top + "qt.conf").decode() if "qt.conf" in inside else ""
        check("zip: qt.conf makes the folder Qt's prefix",
              re.search(r"^\[Paths\]\s*^Prefix=\.\s*$", qt_conf, re.M) is not None, repr(qt_conf))
        unstripped = []
        for n in names:
            if n.lower().endswith((".exe", ".dll")):
                debug = pe_debug_sections(archive.read(n))
                if debug != []:
                    unstripped.append(f"{n[len(top):]} ({'not a PE file' if debug is None else ' '.join(debug)})")
        check("zip: every .exe and .dll stripped", not unstripped, ", ".join(unstripped))
        return top, sorted(inside)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dist", nargs="?", default=str(REPO / "build/windows/dist"),
                        help="the folder with the zip and the installer (default: build/windows/dist)")
    parser.add_argument("--keep", action="store_true", help="keep the wine prefix, for a look after a failure")
    options = parser.parse_args()

    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"test_installer: missing {', '.join(missing)} (scripts/windows-toolchain and "
              "the test packages install them)", file=sys.stderr)
        return 77
    dist = Path(options.dist).resolve()
    zips = sorted(dist.glob("vexlo-chat-*-windows-x86_64.zip"))
    setups = sorted(dist.glob("vexlo-chat-*-windows-x86_64-setup.exe"))
    if len(zips) != 1 or len(setups) != 1:
        print(f"test_installer: {dist} should hold one zip and one installer "
              f"(scripts/windows-package makes them); it has {[p.name for p in zips + setups]}",
              file=sys.stderr)
        return 1
    zip_path, setup = zips[0], setups[0]
    version = re.fullmatch(r"vexlo-chat-(.+)-windows-x86_64\.zip", zip_path.name).group(1)

    # Ended from outside (ctest's time-out, Ctrl+C), the wine programs and the X server
    # this test started end with it, through the finally below.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit(1))

    check = Checks()
    top, zip_files = check_zip(check, zip_path, version)

    work = Path(tempfile.mkdtemp(prefix="installer-test.", dir=dist.parent))
    wine = None
    try:
        fake_netsh = work / "netsh.exe"
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-municode", "-s", "-o", str(fake_netsh),
                        str(HERE / "tests/fake_netsh.c")], check=True)
        wine = Wine(work)
        wine.set_up(fake_netsh)
        drive = wine.prefix / "drive_c"
        instdir = unix_path(wine.prefix, INSTDIR)
        exe = INSTDIR + r"\vexlo-chat.exe"
        uninstaller = INSTDIR + r"\uninstall.exe"

        # The zip, unpacked where a user might, with nothing else to find DLLs in.
        with zipfile.ZipFile(zip_path) as archive:
            archive.extractall(drive / "portable")
        portable = r"C:\portable" + "\\" + top.rstrip("/") + r"\vexlo-chat.exe"
        result = wine.run(portable, "--version")
        first = result.stdout.decode("utf-8", "replace").splitlines()[:1]
        check("zip: the unpacked vexlo-chat.exe --version", result.returncode == 0
              and first == [f"vexlo-chat {version}"],
              f"exit code {result.returncode}, output {first}, {result.stderr[-300:]!r}")

        # Windows answers "delete" with exit code 1 where no rule matches, as at a first install.
        result = wine.run(str(setup), "/S", extra_env={"VEXLO_NETSH_EXIT_DELETE": "1"}, timeout=DEADLINE * 2)
        wine.wait_idle()
        check("installer /S: exit code 0", result.returncode == 0, f"exit code {result.returncode}")

        installed = files_under(instdir) if instdir.is_dir() else []
        expected = sorted(zip_files + ["uninstall.exe"])
        check("installer: the zip's files and the uninstaller in Program Files", installed == expected,
              f"missing {sorted(set(expected) - set(installed))}, extra {sorted(set(installed) - set(expected))}")

        menu = drive / MENU
        shortcuts = {}
        for name, arguments in ((PRODUCT, ""), (SERVER_SHORTCUT, "--server")):
            link = menu / f"{name}.lnk"
            if not check(f"installer: Start-menu shortcut \"{name}\"", link.is_file(), f"no {link}"):
                continue
            shortcuts[name] = link
            found = read_shortcut(link)
            check(f"shortcut \"{name}\": {exe} {arguments}".rstrip(),
                  found["target"] == exe and found["arguments"] == arguments
                  and found["workdir"] == INSTDIR and found["show"] == 1, str(found))

        key = registry_key(wine.prefix / "system.reg", UNINSTALL_KEY)
        if check("installer: the Uninstall key that Apps lists", key is not None, UNINSTALL_KEY):
            size_kib = sum((instdir / f).stat().st_size for f in installed) / 1024
            wanted = {
                "DisplayName": PRODUCT, "DisplayVersion": version, "Publisher": PUBLISHER,
                "DisplayIcon": exe + ",0", "InstallLocation": INSTDIR,
                "UninstallString": f'"{uninstaller}"', "QuietUninstallString": f'"{uninstaller}" /S',
                "NoModify": 1, "NoRepair": 1,
            }
            wrong = {k: key.get(k) for k, v in wanted.items() if key.get(k) != v}
            check("Uninstall key: names, version, publisher, icon, uninstall commands", not wrong,
                  f"wrong: {wrong}")
            estimated = key.get("EstimatedSize")
            check("Uninstall key: EstimatedSize is the installed size in KiB",
                  isinstance(estimated, int) and abs(estimated - size_kib) <= size_kib * 0.05,
                  f"{estimated} KiB for {size_kib:.0f} KiB")

        calls = netsh_calls(wine.netsh_log)
        rule = {"name": PRODUCT, "program": exe}
        check("installer: netsh from System32, an earlier rule deleted, then the rule added",
              [c[:5] for c in calls] == [
                  [r"C:\windows\system32\netsh.exe", "advfirewall", "firewall", "delete", "rule"],
                  [r"C:\windows\system32\netsh.exe", "advfirewall", "firewall", "add", "rule"]]
              and settings_of(calls[0][5:]) == rule, str(calls))
        if len(calls) == 2:
            added = settings_of(calls[1][5:])
            wanted = dict(rule, dir="in", action="allow", protocol="TCP", profile="private,domain", enable="yes")
            check("firewall rule: inbound TCP to the installed program, private and domain networks",
                  {k: added.get(k) for k in wanted} == wanted and added.get("description"), str(added))
        wine.netsh_log.unlink(missing_ok=True)

        result = wine.run(exe, "--version")
        first = result.stdout.decode("utf-8", "replace").splitlines()[:1]
        check("installed: vexlo-chat.exe --version", result.returncode == 0
              and first == [f"vexlo-chat {version}"],
              f"exit code {result.returncode}, output {first}, {result.stderr[-300:]!r}")

        # Started as from Explorer: the connection dialog, with Qt's translation found
        # through qt.conf (the program says on stderr when it cannot load it).
        started = subprocess.Popen(["wine", exe], env=wine.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        shown = wait_for(lambda: LOGIN_TITLE in wine.windows())
        wine.kill_all()
        _, stderr = started.communicate(timeout=DEADLINE)
        stderr = stderr.decode("utf-8", "replace")
        check("installed: the program starts and shows the connection dialog", shown, stderr[-500:])
        check("installed: Qt's Chinese translation loads", "qtbase_zh_CN" not in stderr, stderr[-500:])

        # Through the shell, as from the Start menu: the server shortcut's program and argument.
        if SERVER_SHORTCUT in shortcuts:
            subprocess.Popen(["wine", "start", "/unix", str(shortcuts[SERVER_SHORTCUT])], env=wine.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shown = wait_for(lambda: LOGIN_TITLE in wine.windows())
            program = [p for p in wine.programs() if "vexlo-chat.exe" in p.lower()]
            wine.kill_all()
            check(f"shortcut \"{SERVER_SHORTCUT}\" started: the connection dialog, {exe} --server",
                  shown and program == [f"{exe} --server"], f"programs {program}, dialog shown: {shown}")

        result = wine.run(uninstaller, "/S")
        # The uninstaller runs from a copy of itself in the temporary folder, and returns at once.
        wine.wait_idle()
        check("uninstaller /S: exit code 0", result.returncode == 0, f"exit code {result.returncode}")
        calls = netsh_calls(wine.netsh_log)
        check("uninstaller: the firewall rule deleted",
              [c[:5] for c in calls] == [[r"C:\windows\system32\netsh.exe", "advfirewall", "firewall",
                                         "delete", "rule"]] and settings_of(calls[0][5:]) == rule,
              str(calls))
        left = files_under(instdir) if instdir.exists() else []
        check("uninstaller: the program's folder gone", not instdir.exists(), f"left: {left[:10]}")
        check("uninstaller: the Start-menu folder gone", not menu.exists(),
              str(list(menu.iterdir())) if menu.exists() else "")
        check("uninstaller: the Uninstall key gone",
              registry_key(wine.prefix / "system.reg", UNINSTALL_KEY) is None, UNINSTALL_KEY)
    finally:
        if wine:
            wine.close()
        if options.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print(f"{check.passed} passed, {check.failed} failed")
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
