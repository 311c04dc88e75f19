#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), runs them all and prints one table:
# what, ours, reference, ratio, target, met?
#
#   bench/run.sh            everything, as reported in bench/README.md (7 to 11 minutes)
#   bench/run.sh --quick    fewer blocks and runs, to see that it all works (under 2 minutes)
#   bench/run.sh log receive bigmessage flood latency names startup memory   only these
#
# Each benchmark's own details (every run, medians, block counts) go to
# build/bench/bench-details.log. The machine is shared and has two cores: every figure
# is a median, taken side by side with its reference in the same run, and the load
# average is printed with the table so that a noisy run shows as one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

quick=0
selected=()
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        log|receive|bigmessage|flood|latency|names|startup|memory) selected+=("$arg") ;;
        *) echo "usage: bench/run.sh [--quick] [log|receive|bigmessage|flood|latency|names|startup|memory]..." >&2; exit 2 ;;
    esac
done
if [ ${#selected[@]} -eq 0 ]; then
    selected=(log receive bigmessage flood latency names startup memory)
fi
wants() { [[ " ${selected[*]} " == *" $1 "* ]]; }

# The X server and the X library headers are for the start-up benchmark; the window
# manager, the buses and the listener for the log with the screen reader bridge on.
vexlo_install_packages "${VEXLO_BUILD_PACKAGES[@]}" xvfb libx11-dev openbox dbus at-spi2-core python3-pyatspi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_BENCH=ON >/dev/null
# Only what the benchmarks run, so a half-finished test elsewhere cannot stop them.
targets=(vexlo-chat bench_log bench_receive bench_bigmessage bench_flood bench_latency bench_names bench_startup_dialog
         bench_startup_dialog_text)
if grep -q '^X11_FOUND:BOOL=TRUE\|^X11_X11_LIB:' "$build/CMakeCache.txt"; then
    targets+=(bench_startup)
fi
cmake --build "$build" -j 2 --target "${targets[@]}"

bin=$build/bench
details=$build/bench-details.log
rows=$(mktemp)
runtime=$(mktemp -d)
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$rows" "$runtime"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 XDG_RUNTIME_DIR=$runtime
export QT_LOGGING_RULES='qt.qpa.*=false'
: >"$details"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

run() {
    local name=$1
    shift
    echo "== $name: $*" | tee -a "$details" >&2
    # A failed benchmark still leaves its rows; the table says what is missing.
    "$@" 2>>"$details" | tee -a "$details" | grep '^ROW' >>"$rows" || echo "   ($name ended with an error; see $details)" >&2
}

if [ $quick -eq 1 ]; then
    log_accessible_args=(--blocks 2000 --runs 1)
    log_args=(--blocks 10000 --runs 1) receive_args=(--runs 1) big_args=(--runs 1)
    latency_args=(--messages 200) names_args=(--pings 50) startup_args=(--runs 5) memory_args=(--blocks 10000)
    flood_args=(--mib 20)
else
    log_accessible_args=(--blocks 20000 --runs 3)
    log_args=() receive_args=() big_args=() latency_args=() names_args=() startup_args=(--runs 15) memory_args=()
    flood_args=()
fi

wants log && run log "$bin/bench_log" "${log_args[@]}"
wants log && run anatomy "$bin/bench_log" --anatomy
wants log && run transcript "$bin/bench_log" --transcript "${log_args[@]}"
# The same with Qt's bridge to screen readers active and a listener taking its events as
# a screen reader does (on an X display and buses of their own; skipped without them).
wants log && run log-accessible python3 tests/support/accessibility_desktop.py --listen \
    "$bin/bench_log" --accessible "${log_accessible_args[@]}"
wants receive && run receive "$bin/bench_receive" "${receive_args[@]}"
wants bigmessage && run bigmessage "$bin/bench_bigmessage" "${big_args[@]}"
# A peer's floods, each side in a process of its own (the bare widget's short lines take
# about 45 s and 3 GB).
wants flood && run flood "$bin/bench_flood" "${flood_args[@]}"
wants latency && run latency "$bin/bench_latency" "${latency_args[@]}"
wants names && run names "$bin/bench_names" "${names_args[@]}"

if wants startup; then
    if [ ! -x "$bin/bench_startup" ]; then
        echo "   (start-up skipped: the X11 headers were not found when configuring)" >&2
    else
        # A display of our own, :97 or above, on no network port. Xvfb tells on the
        # descriptor given to -displayfd when it is ready to take clients.
        for display in $(seq 97 140); do
            [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ] && continue
            ready=$runtime/xvfb-ready
            Xvfb ":$display" -nolisten tcp -screen 0 1280x1024x24 -displayfd 3 3>"$ready" >>"$details" 2>&1 &
            xvfb_pid=$!
            for _ in $(seq 100); do
                [ -s "$ready" ] && break
                kill -0 "$xvfb_pid" 2>/dev/null || break
                sleep 0.1
            done
            if [ -s "$ready" ]; then
                break
            fi
            wait "$xvfb_pid" 2>/dev/null || true
            xvfb_pid=""
        done
        if [ -z "$xvfb_pid" ]; then
            echo "   (start-up skipped: no X server could be started)" >&2
        else
            DISPLAY=":$display" QT_QPA_PLATFORM=xcb run startup "$bin/bench_startup" "${startup_args[@]}" \
                --ours "$build/app/vexlo-chat" --reference "$bin/bench_startup_dialog" \
                --also "$bin/bench_startup_dialog_text"
        fi
    fi
fi

wants memory && run memory "$bin/bench_log" --memory both "${memory_args[@]}"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$(( $(date +%s) - started ))

echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?');" \
     "load average $load_before before, $load_after after; ${elapsed} s"
python3 - "$rows" <<'EOF' 2>/dev/null || { echo; sed 's/^ROW\t//' "$rows" | column -t -s $'\t'; }
import sys, unicodedata

def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)

header = ["what", "ours", "reference", "ratio", "target", "met?"]
rows = [line.rstrip("\n").split("\t")[1:] for line in open(sys.argv[1], encoding="utf-8") if line.startswith("ROW\t")]
table = [header] + [r + [""] * (len(header) - len(r)) for r in rows]
widths = [max(width(r[i]) for r in table) for i in range(len(header))]
print()
for n, r in enumerate(table):
    print("  ".join(c + " " * (widths[i] - width(c)) for i, c in enumerate(r)).rstrip())
    if n == 0:
        print("  ".join("-" * w for w in widths))
EOF
