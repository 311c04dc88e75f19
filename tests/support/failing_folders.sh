#!/bin/sh
# Runs a test program built for Windows with two small file systems for its writes to
# fail on: a full one (16 KiB) and a read-only one, named in VEXLO_FULL_FOLDER and
# VEXLO_READ_ONLY_FOLDER as Windows names them (wine's drive Z: is the root). The test
# on Linux mounts them itself in a mount namespace of its own; under wine that would not
# do, since the wine server, which opens the files, is not in it. So they are mounted
# here, in a folder of their own, and taken down when the program ends, however it ends.
# Without the rights to mount (not root), the program runs as it is and skips those cases.
#
#   failing_folders.sh PROGRAM [ARGUMENT...]
set -eu
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
where=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-failing.XXXXXX")
mkdir "$where/full" "$where/read-only"
release() {
    umount -l "$where/full" 2>/dev/null || true
    umount -l "$where/read-only" 2>/dev/null || true
    rm -rf "$where"
}
trap release EXIT
trap 'exit 143' TERM INT HUP
if mount -t tmpfs -o size=16k,mode=0700 tmpfs "$where/full" &&
    mount -t tmpfs -o ro,mode=0700 tmpfs "$where/read-only"; then
    VEXLO_FULL_FOLDER="Z:$(printf '%s' "$where/full" | tr / '\\')"
    VEXLO_READ_ONLY_FOLDER="Z:$(printf '%s' "$where/read-only" | tr / '\\')"
    export VEXLO_FULL_FOLDER VEXLO_READ_ONLY_FOLDER
fi
status=0
"$@" || status=$?
exit $status
