#!/usr/bin/env python3
"""Reads the resources of the program built for Windows as Explorer and the loader do:
the manifest (type 24, id 1) with the common controls 6.0.0.0, Windows 10/11 as the
supported system and per-monitor DPI awareness; the icon in the sizes Explorer shows;
and the version resource whose texts Explorer's Properties show.

    check_resources.py PROGRAM.exe VERSION

Needs wrestool (icoutils); exits 77 (skipped) without it."""
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def resource(exe, kind):
    return subprocess.run(["wrestool", "-x", "--raw", "-t", str(kind), exe], check=True,
                          capture_output=True).stdout


def version_strings(block):
    """The StringFileInfo values of a VS_VERSIONINFO, by key, and the fixed part."""
    fixed = block.find(b"\xbd\x04\xef\xfe")
    numbers = struct.unpack("<13I", block[fixed:fixed + 52])
    text = block.decode("utf-16le", errors="replace")
    strings = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                "OriginalFilename", "ProductName", "ProductVersion"):
        found = re.search(key + "\0+([^\0]*)", text)
        strings[key] = found.group(1) if found else None
    return numbers, strings, "080404B0" in text


def main():
    exe, version = sys.argv[1], sys.argv[2]
    if not shutil.which("wrestool"):
        print("skipped: no wrestool (icoutils)")
        return 77
    problems = []

    manifest = ElementTree.fromstring(resource(exe, 24))
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "c": "urn:schemas-microsoft-com:compatibility.v1",
          "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    controls = [a.attrib for a in manifest.iterfind(".//v1:dependentAssembly/v1:assemblyIdentity", ns)]
    if not any(a.get("name") == "Microsoft.Windows.Common-Controls" and a.get("version") == "6.0.0.0" and
               a.get("publicKeyToken") == "6595b64144ccf1df" and a.get("type") == "win32" for a in controls):
        problems.append("the manifest asks for no common controls 6.0.0.0: %s" % controls)
    windows10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    if windows10 not in [s.get("Id") for s in manifest.iterfind(".//c:supportedOS", ns)]:
        problems.append("the manifest does not name Windows 10/11 as supported")
    awareness = manifest.find(".//w16:dpiAwareness", ns)
    if awareness is None or "PerMonitorV2" not in awareness.text:
        problems.append("the manifest does not ask for per-monitor DPI awareness")

    icons = subprocess.run(["wrestool", "-l", "-t", "3", exe], check=True, capture_output=True, text=True).stdout
    if len(icons.splitlines()) < 4 or not resource(exe, 14):
        problems.append("no icon group of several sizes: %s" % icons)

    numbers, strings, chinese = version_strings(resource(exe, 16))
    major, minor, patch = (int(part) for part in version.split("."))
    if numbers[2:4] != ((major << 16) | minor, patch << 16):
        problems.append("the file version is not %s: %x %x" % (version, numbers[2], numbers[3]))
    expected = {"FileDescription": "Vexlo在线聊天", "ProductName": "Vexlo在线聊天", "FileVersion": version,
                "ProductVersion": version, "OriginalFilename": "vexlo-chat.exe"}
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))
    if not chinese:
        problems.append("the version texts are not in the Simplified Chinese block (080404B0)")

    for problem in problems:
        print("problem:", problem)
    print("%d passed, %d failed" % (1 if not problems else 0, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
