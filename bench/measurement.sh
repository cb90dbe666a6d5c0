#!/bin/bash
# measurement.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
#   (environment: RUNS=40 cycles per build, TOGETHER=4 run side by side)
#
# How exactly a synchronisation measures the offset, on both builds, against
# chronyd on loopback: bench/dryrun_residual runs RUNS one-shot dry runs of
# each build (the Windows one under Wine, through cmake/wine-run) with the
# simulated clock 2.5 s fast, and prints the median and largest error of the
# measured offset (the "difference " the step is made from) against the
# injected -2.5 s, and of the residual after the step. chronyd runs without
# clock control (shared/tools/chrony-server.sh beside the checkout, or
# CHRONY_SERVER) on 127.0.0.1 and is stopped by its PID. The builds default
# to build/linux (Release) and build/windows; a missing Windows build is
# skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
linux=${1:-$here/../build/linux}
windows=${2:-$here/../build/windows}
runs=${RUNS:-40}
together=${TOGETHER:-4}
residual=$linux/bench/dryrun_residual
# The shared tools sit beside the main checkout, or beside the folder of worktrees.
chronyserver=${CHRONY_SERVER:-}
for candidate in "$here/../../shared/tools/chrony-server.sh" "$here/../../../shared/tools/chrony-server.sh"; do
    [ -z "$chronyserver" ] && [ -x "$candidate" ] && chronyserver=$candidate
done
[ -x "$residual" ] || { echo "build $linux first (cmake --preset linux && cmake --build --preset linux)" >&2; exit 1; }
[ -n "$chronyserver" ] || { echo "no chrony-server.sh found; set CHRONY_SERVER" >&2; exit 1; }
command -v chronyd >/dev/null || { echo "chronyd not found: apt-get install chrony" >&2; exit 1; }

work=$(mktemp -d /tmp/measurement.XXXXXX)
port=$((20000 + RANDOM % 20000))
cpid=""
stop() {
    [ -n "$cpid" ] && kill "$cpid" 2>/dev/null && wait "$cpid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

"$chronyserver" "$port" "$work/chrony" > "$work/chrony.log" 2>&1 &
cpid=$!
sleep 2
kill -0 "$cpid" 2>/dev/null || { cat "$work/chrony.log" >&2; exit 1; }

"$residual" --runs "$runs" --together "$together" --port "$port" "$linux/src/shell/valtorin"
if [ -f "$windows/src/shell/valtorin.exe" ]; then
    "$residual" --runs "$runs" --together "$together" --port "$port" --wine "$work/wine" \
        "$windows/src/shell/valtorin.exe"
else
    echo "no Windows build at $windows: skipped"
fi
