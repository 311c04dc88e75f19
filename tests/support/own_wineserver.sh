#!/bin/sh
# Runs a Windows test program under wine with a wineserver of its own, started where this
# script runs, and ends once that wineserver has ended.
#
# Under wine a program's sockets are its wineserver's: in a network namespace of a test's
# own (support/private_resolver.sh), the program connects from there only where its
# wineserver was started there too. So the wine prefix given must be one that no other
# program uses meanwhile (CTest's RESOURCE_LOCK), and a wineserver of it that still runs
# is waited for first; the one this run starts, which would outlive the program by a few
# seconds, is waited for at the end. The hostile peers' test runs this way too, so that
# its floods keep no other test's wineserver busy.
#
#   own_wineserver.sh WINEPREFIX RUNNER [ARGUMENT...]
set -u
prefix=$1
shift
WINEPREFIX=$prefix wineserver -w
status=0
"$@" || status=$?
WINEPREFIX=$prefix wineserver -w
exit "$status"
