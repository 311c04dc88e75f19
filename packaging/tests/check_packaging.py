#!/usr/bin/env python3
"""Checks of the desktop integration and the Debian package, run by ctest.

  check_packaging.py desktop-entry FILE
  check_packaging.py metainfo FILE --version VERSION
  check_packaging.py install-layout BUILD_DIR --app-id ID [--prefix PREFIX] [--without-manpages]
  check_packaging.py deb BUILD_DIR --app-id ID --version VERSION
  check_packaging.py lintian BUILD_DIR --version VERSION
  check_packaging.py changelog FILE --version VERSION
  check_packaging.py firewall FIREWALLD_XML UFW_PROFILE
  check_packaging.py firewall-commands FIREWALLD_XML UFW_PROFILE
  check_packaging.py manpages PAGE...

Each command prints what it found wrong and exits 1, or exits 0 when all is well.
"""

import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

PACKAGE = "vexlo-chat"

# The Debian package that brings each tool, so that a missing one says what to install.
TOOL_PACKAGES = {
    "appstreamcli": "appstream",
    "cmake": "cmake",
    "cpack": "cmake",
    "desktop-file-validate": "desktop-file-utils",
    "dpkg": "dpkg",
    "dpkg-architecture": "dpkg-dev",
    "dpkg-deb": "dpkg",
    "dpkg-parsechangelog": "dpkg-dev",
    "dpkg-query": "dpkg",
    "dpkg-shlibdeps": "dpkg-dev",
    "groff": "groff",
    "lintian": "lintian",
    "man": "man-db",
    "readelf": "binutils",
    "ufw": "ufw",
}

# The Qt libraries the program links, the fonts its windows are drawn with, and Qt's
# translations, which put Qt's own buttons and menus into Chinese.
REQUIRED_DEPENDS = ["libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                    "fonts-arphic-uming", "fonts-wqy-zenhei", "qt6-translations-l10n"]
MUST_BE_VERSIONED = {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6"}

# Documentation may be added to the package without touching this script; these are
# the files Debian requires there.
DOC_DIR = f"usr/share/doc/{PACKAGE}/"
REQUIRED_DOCS = [DOC_DIR + "copyright", DOC_DIR + "changelog.gz"]
# The guide that the About box and the manual pages point to: the README and the user
# manual in each language, by the language of the manual page that names it.
MANUALS = {"en": DOC_DIR + "manual.en.md", "zh_CN": DOC_DIR + "manual.zh_CN.md"}
GUIDES = [DOC_DIR + "README.md", *MANUALS.values()]
MANPAGES = [f"usr/share/man/man1/{PACKAGE}.1.gz", f"usr/share/man/zh_CN/man1/{PACKAGE}.1.gz"]
# The firewall definitions, under the names that `firewall-cmd --add-service=vexlo-chat`
# and `ufw allow vexlo-chat` look for; ufw's is a configuration file of the package.
# Places of the system's: only a prefix of /usr puts them there. Any other keeps them
# inside the prefix, for an administrator to copy.
FIREWALLD_SERVICE = f"usr/lib/firewalld/services/{PACKAGE}.xml"
UFW_PROFILE = f"etc/ufw/applications.d/{PACKAGE}"
FIREWALL_COPIES = [f"share/{PACKAGE}/firewall/{PACKAGE}.xml", f"share/{PACKAGE}/firewall/{PACKAGE}.ufw"]
CONFFILES = ["/" + UFW_PROFILE]
# The port the definitions open: the program's default.
DEFAULT_PORT = "10000"


class CheckFailed(Exception):
    pass


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise CheckFailed(f"{name} is not installed: it comes with the Debian package {TOOL_PACKAGES[name]}")
    return path


def run(args, env=None, cwd=None):
    args = [tool(args[0])] + [str(a) for a in args[1:]]
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, check=False)


def run_ok(args, env=None, cwd=None):
    result = run(args, env=env, cwd=cwd)
    if result.returncode != 0:
        raise CheckFailed(f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                          f"{result.stdout}{result.stderr}")
    return result.stdout


def expected_files(app_id, manpages=True, prefix="/usr"):
    """The files installed under `prefix`, as paths from the root without the leading /."""
    files = {
        f"usr/bin/{PACKAGE}",
        f"usr/share/applications/{PACKAGE}.desktop",
        f"usr/share/metainfo/{app_id}.metainfo.xml",
        f"usr/share/icons/hicolor/scalable/apps/{PACKAGE}.svg",
        f"usr/share/icons/hicolor/48x48/apps/{PACKAGE}.png",
        f"usr/share/icons/hicolor/256x256/apps/{PACKAGE}.png",
        *REQUIRED_DOCS,
        *GUIDES,
        *(MANPAGES if manpages else []),
    }
    if prefix == "/usr":
        return files | {FIREWALLD_SERVICE, UFW_PROFILE}
    under = prefix.strip("/")
    return {under + name.removeprefix("usr") for name in files} | {f"{under}/{name}" for name in FIREWALL_COPIES}


def compare_files(found, app_id, where, manpages=True, prefix="/usr"):
    expected = expected_files(app_id, manpages, prefix)
    docs = prefix.strip("/") + DOC_DIR.removeprefix("usr")
    problems = [f"missing from {where}: /{name}" for name in sorted(expected - found)]
    problems += [f"not expected in {where}: /{name}" for name in sorted(found - expected)
                 if not name.startswith(docs)]
    return problems


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def read_desktop_entries(path):
    """The groups of a desktop entry file: "Desktop Entry" and its "Desktop Action"s."""
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return {name: parser[name] for name in parser.sections()}


def check_desktop_entry(args):
    result = run(["desktop-file-validate", args.file])
    # It exits 0 on warnings and hints; those are faults in a file of our own too.
    report = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or report:
        raise CheckFailed(f"desktop-file-validate {args.file}:\n{report}")


def check_metainfo(args):
    run_ok(["appstreamcli", "validate", "--no-net", "--explain", args.file])
    # Software centres show the newest release as the version on offer.
    releases = ET.parse(args.file).getroot().findall("./releases/release")
    if not releases:
        raise CheckFailed(f"{args.file} lists no release")
    newest = releases[0].get("version")
    if newest != args.version:
        raise CheckFailed(f"{args.file}: the newest release is {newest}, the project's version is "
                          f"{args.version}; add a <release> for it at the top")


def check_installed_tree(root, app_id):
    """The cross-references that each validator checks only within its own file."""
    problems = []
    entries = read_desktop_entries(root / f"usr/share/applications/{PACKAGE}.desktop")
    entry = entries["Desktop Entry"]
    for group, command in ((name, section.get("Exec", "")) for name, section in entries.items()):
        program, *arguments = command.split() or [""]
        if not os.access(root / "usr/bin" / program, os.X_OK):
            problems.append(f"[{group}] starts '{program}', which is not an installed program")
            continue
        # The options are the program's to judge: with --version added, a command line
        # it accepts prints the version and ends with 0, without needing a display.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([root / "usr/bin" / program, *arguments, "--version"], env=env,
                                capture_output=True, text=True, timeout=30, check=False)
        if result.returncode != 0:
            problems.append(f"[{group}] Exec={command}: the program refuses these options:\n{result.stderr}")
    icon = entry.get("Icon", "")
    for size, suffix in (("scalable", "svg"), ("48x48", "png"), ("256x256", "png")):
        if not (root / f"usr/share/icons/hicolor/{size}/apps/{icon}.{suffix}").is_file():
            problems.append(f"the desktop entry's icon '{icon}' has no {size} picture")
    for size in (48, 256):
        path = root / f"usr/share/icons/hicolor/{size}x{size}/apps/{PACKAGE}.png"
        if path.is_file() and png_size(path) != (size, size):
            problems.append(f"/{path.relative_to(root)} is {png_size(path)}, not a {size}x{size} PNG")
    # Checks the metainfo's launchable against the installed desktop entries.
    result = run(["appstreamcli", "validate-tree", "--no-net", "--explain", root])
    if result.returncode != 0:
        problems.append(f"appstreamcli validate-tree:\n{result.stdout}{result.stderr}")
    return problems


def installed_files(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}


def check_install_layout(args):
    with tempfile.TemporaryDirectory(prefix="vexlo-install-") as tmp:
        root = Path(tmp)
        env = dict(os.environ, DESTDIR=str(root))
        # The prefix is given here so the layout is checked whatever the build was configured with.
        run_ok(["cmake", "--install", args.build_dir, "--prefix", args.prefix], env=env)
        problems = compare_files(installed_files(root), args.app_id, "the installed tree",
                                 manpages=not args.without_manpages, prefix=args.prefix)
        # The package's tree, as the desktop and the software centres read it.
        if not problems and args.prefix == "/usr":
            problems = check_installed_tree(root, args.app_id)
    if problems:
        raise CheckFailed("\n".join(problems))


def parse_depends(text):
    """'a (>= 1), b | c' -> [[('a', '>=', '1')], [('b', None, None), ('c', None, None)]]"""
    clauses = []
    for clause in filter(None, (c.strip() for c in text.split(","))):
        alternatives = []
        for alternative in (a.strip() for a in clause.split("|")):
            name, _, constraint = alternative.partition("(")
            op, version = (constraint.rstrip(")").split() + [None, None])[:2] if constraint else (None, None)
            alternatives.append((name.strip().split(":")[0], op, version))
        clauses.append(alternatives)
    return clauses


def installed_here(name, op, version):
    """Whether an installed package is `name`, or provides it (qt6-base-abi, say, which the
    Qt libraries provide for programs that use Qt's private API), in the version asked."""
    def satisfies(have):
        return op is None or (have is not None and
                              run(["dpkg", "--compare-versions", have, op, version]).returncode == 0)

    result = run(["dpkg-query", "-W", "-f", "${Status}\t${Version}\n", name])
    for line in result.stdout.splitlines():
        status, _, have = line.partition("\t")
        if status == "install ok installed" and satisfies(have):
            return True
    result = run(["dpkg-query", "-W", "-f", "${Status}\t${Provides}\n"])
    for line in result.stdout.splitlines():
        status, _, provides = line.partition("\t")
        if status != "install ok installed":
            continue
        for provided_name, provided_op, provided_version in (c[0] for c in parse_depends(provides)):
            if provided_name == name and (provided_op in (None, "=")) and satisfies(provided_version):
                return True
    return False


def library_packages(soname, multiarch):
    result = run(["dpkg-query", "-S", f"*/{multiarch}/{soname}"])
    return {line.split(":")[0] for line in result.stdout.splitlines() if ":" in line}


def check_depends(depends, binary):
    problems = []
    clauses = parse_depends(depends)
    by_name = {name: (op, version) for clause in clauses for name, op, version in clause}
    for name in REQUIRED_DEPENDS:
        if name not in by_name:
            problems.append(f"Depends lacks {name}")
        elif name in MUST_BE_VERSIONED and by_name[name][0] is None:
            problems.append(f"Depends names {name} without a minimum version")
    # Whatever the binary links must come from a package it depends on.
    multiarch = run_ok(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    for line in run_ok(["readelf", "-d", binary]).splitlines():
        if "(NEEDED)" in line:
            soname = line.split("[")[1].rstrip("]")
            owners = library_packages(soname, multiarch)
            if not owners & by_name.keys():
                problems.append(f"the program links {soname} (package {', '.join(sorted(owners)) or '?'}),"
                                f" which Depends does not name")
    # What apt-get would refuse on this machine: a misspelt name or too new a version.
    for clause in clauses:
        if not any(installed_here(*alternative) for alternative in clause):
            problems.append(f"no installed package satisfies the dependency {clause}")
    return problems


def build_deb(build_dir, version, out):
    """Runs cpack into the directory out and returns the path of the package."""
    tool("dpkg-shlibdeps")
    run_ok(["cpack", "-G", "DEB", "--config", Path(build_dir) / "CPackConfig.cmake", "-B", out], cwd=build_dir)
    arch = run_ok(["dpkg", "--print-architecture"]).strip()
    deb = out / f"{PACKAGE}_{version}_{arch}.deb"
    if not deb.is_file():
        raise CheckFailed(f"cpack made {[p.name for p in out.glob('*.deb')]}, not {deb.name}")
    return deb, arch


def check_deb(args):
    with tempfile.TemporaryDirectory(prefix="vexlo-deb-") as tmp:
        out = Path(tmp)
        deb, arch = build_deb(args.build_dir, args.version, out)

        problems = []
        fields = {}
        for field in ("Package", "Version", "Architecture", "Section", "Maintainer", "Depends"):
            fields[field] = run_ok(["dpkg-deb", "-f", deb, field]).strip()
        for field, wanted in (("Package", PACKAGE), ("Version", args.version), ("Architecture", arch),
                              ("Section", "net")):
            if fields[field] != wanted:
                problems.append(f"{field} is '{fields[field]}', not '{wanted}'")
        if not fields["Maintainer"]:
            problems.append("the package names no Maintainer")

        # dpkg-deb -c lines: mode owner/group size date time ./path
        files = {}
        for line in run_ok(["dpkg-deb", "-c", deb]).splitlines():
            mode, owner, _size, _date, _time, path = line.split(maxsplit=5)
            if not mode.startswith("d"):
                files[path.removeprefix("./")] = (mode, owner)
        problems += compare_files(set(files), args.app_id, "the package")
        for path, (mode, owner) in sorted(files.items()):
            wanted = "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--"
            if (mode, owner) != (wanted, "root/root"):
                problems.append(f"/{path} is {mode} {owner}, not {wanted} root/root")

        conffiles = run(["dpkg-deb", "-I", deb, "conffiles"]).stdout.split()
        if conffiles != CONFFILES:
            problems.append(f"the conffiles are {conffiles}, not {CONFFILES}")

        root = out / "root"
        run_ok(["dpkg-deb", "-x", deb, root])
        problems += check_depends(fields["Depends"], root / f"usr/bin/{PACKAGE}")
        # The program works without the Avahi daemon, so the package only recommends it.
        recommends = run_ok(["dpkg-deb", "-f", deb, "Recommends"]).strip()
        if not any(name == "avahi-daemon" for clause in parse_depends(recommends) for name, _, _ in clause):
            problems.append(f"Recommends is '{recommends}', without avahi-daemon")
        if any(name == "avahi-daemon" for clause in parse_depends(fields["Depends"]) for name, _, _ in clause):
            problems.append("Depends names avahi-daemon, which the program can do without")
        if not problems:
            problems = check_installed_tree(root, args.app_id)
    if problems:
        raise CheckFailed(f"{deb.name} (Depends: {fields['Depends']}):\n" + "\n".join(problems))


def check_lintian(args):
    with tempfile.TemporaryDirectory(prefix="vexlo-lintian-") as tmp:
        deb, _ = build_deb(args.build_dir, args.version, Path(tmp))
        # Overrides, if any, come from the package itself and are listed with their reasons.
        result = run(["lintian", "--tag-display-limit", "0", "--show-overrides", deb])
    report = result.stdout.strip()
    findings = [line for line in report.splitlines() if line[:2] in ("E:", "W:")]
    if result.returncode not in (0, 2) and not findings:
        raise CheckFailed(f"lintian exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    if findings:
        raise CheckFailed(f"lintian {deb.name}:\n" + "\n".join(findings))
    if report:
        print(report)


def check_changelog(args):
    # A changelog that does not start with this version would describe another package.
    newest = run_ok(["dpkg-parsechangelog", "-l", args.file, "-S", "Version"]).strip()
    if newest != args.version:
        raise CheckFailed(f"{args.file}: the newest entry is for {newest}, the project's version is "
                          f"{args.version}; add an entry for it at the top")


# What each page's rendering must show: its section names and every option.
MANPAGE_HEADINGS = {
    "en": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "THE TWO ROLES", "DIAGNOSTICS", "WIRE FORMAT",
           "EXIT STATUS", "FILES", "REPORTING BUGS"],
    "zh_CN": ["名称", "摘要", "描述", "选项", "两种角色", "诊断", "传输格式", "退出状态", "文件", "问题反馈"],
}
MANPAGE_TEXTS = ["--server", "--client", "--port=", "--host=", "--help", "--version", "Ctrl+Enter",
                 "Asynchronous socket error 111"]


def check_manpages(args):
    problems = []
    # A UTF-8 locale that every system has; the width is fixed so that the result does
    # not depend on the terminal the test runs in.
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    env.pop("MAN_KEEP_FORMATTING", None)
    for page in args.pages:
        language = Path(page).parent.name
        result = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env)
        text = result.stdout
        if result.returncode != 0 or result.stderr:
            problems.append(f"man -l {page} (exit {result.returncode}):\n{result.stderr}")
        result = run(["groff", "-ww", "-z", "-k", "-man", "-Tutf8", page], env=env)
        if result.returncode != 0 or result.stderr:
            problems.append(f"groff -ww {page}:\n{result.stderr}")
        lines = set(text.splitlines())
        for heading in MANPAGE_HEADINGS.get(language, []):
            if heading not in lines:
                problems.append(f"{page}: no section {heading}")
        manual = MANUALS.get(language)
        for wanted in MANPAGE_TEXTS + ([f"/{manual}"] if manual else []):
            if wanted not in text:
                problems.append(f"{page}: {wanted!r} is missing")
        if language not in MANPAGE_HEADINGS:
            problems.append(f"{page}: no headings known for the language {language!r}")
    if problems:
        raise CheckFailed("\n".join(problems))


# Run by the interpreter that ufw itself runs with, which finds firewalld's and ufw's
# modules: each file is read by the code that reads it on a user's computer.
FIREWALL_READER = r"""
import contextlib, io, os, shutil, sys, tempfile
from firewall.core.io.service import service_reader
import ufw.applications, ufw.util

xml, profile, name = sys.argv[1:4]
service = service_reader(os.path.basename(xml), os.path.dirname(os.path.abspath(xml)))
print("firewalld", service.name, " ".join(f"{port}/{protocol}" for port, protocol in service.ports),
      bool(service.short), bool(service.description))
with tempfile.TemporaryDirectory() as folder:
    shutil.copy(profile, os.path.join(folder, name))
    warnings = io.StringIO()
    with contextlib.redirect_stderr(warnings):
        profiles = ufw.applications.get_profiles(folder)
    found = profiles.get(name, {})
    print("ufw", " ".join(sorted(profiles)), found.get("ports", ""), bool(found.get("title")),
          bool(found.get("description")), repr(warnings.getvalue().strip()))
"""


def firewall_interpreter():
    """The Python that ufw runs with, once it is known to find firewalld's modules."""
    with open(tool("ufw"), encoding="utf-8", errors="replace") as script:
        interpreter = script.readline()[2:].split()[0]
    if subprocess.run([interpreter, "-c", "import firewall.core.io.service"], capture_output=True).returncode != 0:
        raise CheckFailed(f"{interpreter} cannot import firewalld's modules: they come with the Debian package "
                          "python3-firewall (without the daemon, whose package would firewall this machine)")
    return interpreter


def check_firewall(args):
    result = subprocess.run([firewall_interpreter(), "-c", FIREWALL_READER, args.firewalld_xml, args.ufw_profile,
                             PACKAGE], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise CheckFailed(f"firewalld or ufw cannot read the definitions:\n{result.stdout}{result.stderr}")
    wanted = [f"firewalld {PACKAGE} {DEFAULT_PORT}/tcp True True",
              f"ufw {PACKAGE} {DEFAULT_PORT}/tcp True True ''"]
    if result.stdout.splitlines() != wanted:
        raise CheckFailed(f"as firewalld and ufw read them:\n{result.stdout}\nwanted:\n" + "\n".join(wanted))


# What `firewall-cmd --permanent --add-service=vexlo-chat` does with the service installed,
# done by firewalld's own code without its daemon, in a folder of the check's own: the
# service is loaded from a services folder under its file's name and passes firewalld's
# checks of its settings; a zone's settings with the service added pass the check against
# the services firewalld knows (which turns away a name it does not know) and are written
# and read back as firewalld keeps them.
FIREWALLD_ADD_SERVICE = r"""
import os, sys, tempfile
from firewall.core.io.service import service_reader
from firewall.core.io.zone import Zone, zone_reader, zone_writer
from firewall.errors import FirewallError

xml, name = sys.argv[1:3]
with tempfile.TemporaryDirectory() as folder:
    services, zones = os.path.join(folder, "services"), os.path.join(folder, "zones")
    os.mkdir(services)
    os.mkdir(zones)
    with open(xml, "rb") as source, open(os.path.join(services, name + ".xml"), "wb") as installed:
        installed.write(source.read())
    service = service_reader(name + ".xml", services)
    service.check_config_dict(service.export_config_dict(), {})
    known = {"services": {service.name: service}, "zones": {}, "policies": {}}
    zone = Zone()
    zone.name = "public"
    settings = zone.export_config_dict()
    settings.pop("UNUSED", None)
    try:
        Zone().import_config_dict(dict(settings, services=[name + "-unknown"]), known)
        print("an unknown service was taken")
    except FirewallError:
        pass
    zone.import_config_dict(dict(settings, services=settings.get("services", []) + [name]), known)
    zone_writer(zone, zones)
    print("services:", " ".join(zone_reader("public.xml", zones).services))
    print("ports:", " ".join(f"{port}/{protocol}" for port, protocol in service.ports))
"""

# `ufw allow vexlo-chat`, run where the profile is installed: in a mount namespace of the
# check's own, over a copy of ufw's folder, so that the machine's own firewall settings
# are never touched. Switched off, ufw only records the rule.
UFW_ALLOW = r"""
set -eu
profile=$1 work=$2
cp -a /etc/ufw "$work/ufw"
sed -i 's/^ENABLED=.*/ENABLED=no/' "$work/ufw/ufw.conf"
cp "$profile" "$work/ufw/applications.d/vexlo-chat"
mount --bind "$work/ufw" /etc/ufw
ufw allow vexlo-chat
ufw show added
"""
SKIPPED = 77


def check_firewall_commands(args):
    if os.geteuid() != 0 or not shutil.which("unshare") or subprocess.run(
            ["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        print("SKIPPED: needs root and unshare (util-linux) for a mount namespace of its own")
        sys.exit(SKIPPED)
    firewalld = subprocess.run([firewall_interpreter(), "-c", FIREWALLD_ADD_SERVICE,
                                os.path.abspath(args.firewalld_xml), PACKAGE],
                               capture_output=True, text=True, timeout=120, check=False)
    with tempfile.TemporaryDirectory(prefix="vexlo-firewall-") as work:
        ufw = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", UFW_ALLOW,
                              "sh", os.path.abspath(args.ufw_profile), work],
                             capture_output=True, text=True, timeout=120, check=False)
    problems = []
    for what, result in (("firewalld's", firewalld), ("ufw's", ufw)):
        if result.returncode != 0:
            problems.append(f"{what} commands failed (exit {result.returncode}): {result.stderr.strip()}")
    lines = [line.strip() for line in (firewalld.stdout + ufw.stdout).splitlines()]
    if "an unknown service was taken" in lines:
        problems.append("firewalld took a service it does not know: the check proves nothing")
    if f"services: {PACKAGE}" not in lines:
        problems.append(f"a zone does not list the service after adding {PACKAGE}")
    if f"ports: {DEFAULT_PORT}/tcp" not in lines:
        problems.append(f"firewalld's service does not open {DEFAULT_PORT}/tcp")
    if f"ufw allow {PACKAGE}" not in lines:
        problems.append(f"ufw did not take 'ufw allow {PACKAGE}'")
    if problems:
        raise CheckFailed("\n".join(problems) + f"\n--- output ---\n{firewalld.stdout}{firewalld.stderr}"
                          f"{ufw.stdout}{ufw.stderr}")


REQUIRED = {"required": True}

# Each command: its check, and the arguments it takes with argparse's settings for them.
COMMANDS = {
    "desktop-entry": (check_desktop_entry, {"file": {}}),
    "metainfo": (check_metainfo, {"file": {}, "--version": REQUIRED}),
    "install-layout": (check_install_layout, {"build_dir": {}, "--app-id": REQUIRED,
                                              "--prefix": {"default": "/usr"},
                                              "--without-manpages": {"action": "store_true"}}),
    "deb": (check_deb, {"build_dir": {}, "--app-id": REQUIRED, "--version": REQUIRED}),
    "lintian": (check_lintian, {"build_dir": {}, "--version": REQUIRED}),
    "changelog": (check_changelog, {"file": {}, "--version": REQUIRED}),
    "manpages": (check_manpages, {"pages": {"nargs": "+"}}),
    "firewall": (check_firewall, {"firewalld_xml": {}, "ufw_profile": {}}),
    "firewall-commands": (check_firewall_commands, {"firewalld_xml": {}, "ufw_profile": {}}),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name, (check, arguments) in COMMANDS.items():
        command = commands.add_parser(name)
        for argument, settings in arguments.items():
            command.add_argument(argument, **settings)
        command.set_defaults(check=check)
    args = parser.parse_args()
    try:
        args.check(args)
    except CheckFailed as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"{args.command}: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
