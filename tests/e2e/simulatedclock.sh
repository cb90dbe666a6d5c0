#!/usr/bin/env bash
# The program keeps a simulated system clock through the real clock calls.
# Under clknetsim (the clock and network simulator that runs unmodified
# Linux programs by LD_PRELOAD against a simulated clock and network, and
# answers clock_settime, adjtimex and clock_adjtime itself, so the real clock
# is never touched) the program runs for a few simulated hours as node 2,
# without --dry-run, the test NTP peer as its server on node 1; the peer
# falls silent after a while. Checked: the clock's RMS and largest offset
# from the true time between the settling time and the silence, and the
# kernel's synchronised status in the log: "system clock marked
# synchronised" after the first good synchronisation, then "system clock
# marked unsynchronised" once the silence has outlasted the bound. Both
# simulated programs run as the user nobody through setpriv, never as root.
#
# Arguments: the program, the test peer program, the clknetsim source folder
# found beside the source tree (VALTORIN_CLKNETSIM overrides it), the bounds
# in microseconds (RMS, largest), whether the kernel status lines are
# required (1) or checked only once the log shows any (0;
# VALTORIN_EXPECT_KERNEL_SYNC overrides it), then the lines of valtorin.ini,
# one an argument. Exits 77 (skipped) where clknetsim's sources, gcc or
# setpriv are missing or the test does not run as root. The sanitizer build
# runs as it is: its runtime need not come first in the preload order
# (ASAN_OPTIONS=verify_asan_link_order=0), since clknetsim's calls are plain
# system calls that the sanitizer does not track. ThreadSanitizer's report
# file (log_path in TSAN_OPTIONS, set by the thread-sanitizer suite) makes
# its runtime die on a signal under clknetsim's preload, so here its options
# are cleared: a report then goes to the program's output, and a race found
# there fails the test.
set -u
program=$1 peerprogram=$2 clknetsim=${VALTORIN_CLKNETSIM:-$3}
rmsbound=$4 maxbound=$5 expectsync=${VALTORIN_EXPECT_KERNEL_SYNC:-$6}
shift 6
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ -f "$clknetsim/client.c" ] || skip "clknetsim's sources are not at $clknetsim (set VALTORIN_CLKNETSIM)"
command -v gcc >/dev/null && command -v g++ >/dev/null && command -v make >/dev/null \
  || skip "building clknetsim needs gcc, g++ and make"
command -v setpriv >/dev/null || skip "setpriv is missing (Debian package util-linux)"
[ "$(id -u)" -eq 0 ] || skip "running the simulated programs as the user nobody (setpriv) needs root"
id nobody >/dev/null 2>&1 && getent group nogroup >/dev/null || skip "the user nobody or the group nogroup is missing"

# The simulated day: 10 hours; the offsets count from the fourth hour on, the
# server answers for 6 hours. Unsynchronised is due about 2.4 hours after
# the last good synchronisation (the step threshold 0.128 s at 15 ppm of
# age), which lies at most one interval (1024 s + 15 %) before the silence.
length=36000 settle=14400 silentafter=21600
freq='(+ 1e-5 (sum (* 1e-10 (normal))))'
delay='(+ 1e-4 (* 1e-4 (exponential)))'
start=1262304000 # clknetsim's simulated start, 2010-01-01 00:00 UTC

# clknetsim is built once per source version in TMPDIR, outside the
# read-only shared folder; a copy that another run builds at the same time
# is moved into place whole, so no run sees half of one.
cache=${TMPDIR:-/tmp}/valtorin-clknetsim-$(cat "$clknetsim"/*.c "$clknetsim"/*.cc | md5sum | cut -c1-12)
if [ ! -x "$cache/clknetsim" ] || [ ! -f "$cache/clknetsim.so" ]; then
  building=$(mktemp -d "${TMPDIR:-/tmp}/valtorin-clknetsim-build.XXXXXX")
  cp -r "$clknetsim"/. "$building"/ && chmod -R u+w,go+rX "$building"
  make -s -C "$building" >"$building/make.log" 2>&1 || { cat "$building/make.log"; echo "clknetsim did not build"; exit 1; }
  mv -T "$building" "$cache" 2>/dev/null || rm -rf "$building"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/valtorin-simclock.XXXXXX")
pids=""
cleanup() {
  local p
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/node1" "$work/node2"
cp "$peerprogram" "$work/node1/ntppeer"
cp "$program" "$work/node2/valtorin"
echo "192.168.123.1" >"$work/node2/servers.ini"
printf '%s\n' "$@" >"$work/node2/valtorin.ini"
{
  echo "node2_offset = 0.5"; echo "node2_freq = $freq"
  echo "node2_delay1 = $delay"; echo "node1_delay2 = $delay"
} >"$work/conf"
chown -R nobody "$work"
chmod 755 "$work"

# launch NODE DIR COMMAND...: a simulated program as nobody, its output in DIR/out.
launch() {
  local node=$1 dir=$2
  shift 2
  ( cd "$dir" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
      env CLKNETSIM_REAL_FDS=1 CLKNETSIM_READ_ADVANCE=1 LD_PRELOAD="$cache/clknetsim.so" \
      CLKNETSIM_NODE="$node" CLKNETSIM_SOCKET="$work/sock" ASAN_OPTIONS=verify_asan_link_order=0 TSAN_OPTIONS= \
      "$@" >"$dir/out" 2>&1 ) &
  pids+=" $!"
}
launch 1 "$work/node1" ./ntppeer --network simulated --address 192.168.123.1 --port 123 --stratum 1 \
  --silent-after $silentafter
launch 2 "$work/node2" ./valtorin
# The simulator waits for both programs to connect: a bounded wait, should one fail to start.
(umask 000; timeout 100 "$cache/clknetsim" -o "$work/offsets" -l $length -s "$work/sock" "$work/conf" 2 \
  >"$work/stats" 2>"$work/server.log")
simulation=$?
showlogs() {
  echo "--- the test peer's output"; cat "$work/node1/out"
  echo "--- the program's output"; cat "$work/node2/out"
  echo "--- valtorin.log (category 1, 4, 5 and warnings)"
  grep -E ' [0-9]+ - ' "$work/node2/valtorin.log" 2>/dev/null | grep -E ' (1|4|5|6) - ' | head -n 200
  echo "--- clknetsim"; cat "$work/server.log"
}
if [ $simulation -ne 0 ] || [ ! -s "$work/offsets" ]; then
  echo "the simulation failed ($simulation)"
  showlogs
  exit 1
fi

status=0
if grep -q 'WARNING: ThreadSanitizer' "$work/node1/out" "$work/node2/out"; then
  echo "ThreadSanitizer reported a race"
  status=1
fi
# The clock's offset from the true time, second by second (node 2 is the
# second column), between the settling time and the silence.
read -r rms largest < <(awk -v from=$settle -v to=$silentafter 'NR > from && NR <= to {
    s += $2 * $2; n++; a = $2 < 0 ? -$2 : $2; if (a > m) m = a }
  END { if (n) printf "%.1f %.1f\n", sqrt(s / n) * 1e6, m * 1e6; else print "none none" }' "$work/offsets")
echo "clock offset from $settle s to $silentafter s: RMS $rms us, largest $largest us (bounds $rmsbound, $maxbound)"
if [ "$rms" = none ] || awk -v r="$rms" -v m="$largest" -v rb="$rmsbound" -v mb="$maxbound" 'BEGIN { exit !(r >= rb || m >= mb) }'; then
  echo "the clock stood outside its bounds"
  status=1
fi

# The kernel's synchronised status, as the program logs it after setting
# and reading back STA_UNSYNC: marked synchronised while the server answers,
# then unsynchronised after the silence.
log=$work/node2/valtorin.log
marked=$(grep -E ' 5 - system clock marked (synchronised|unsynchronised)' "$log" 2>/dev/null)
if [ "$expectsync" != 1 ] && [ -z "$marked" ]; then
  echo "SKIPPED check: the program logs no \"system clock marked\" line, and VALTORIN_EXPECT_KERNEL_SYNC is off:" \
       "this build does not set the kernel's synchronised status"
else
  silence=$((start + silentafter))
  echo "$marked" | awk -v silence=$silence -v after=$silentafter '
    function at(t) { return t - silence + after }
    { sub(/\r$/, "") }
    /marked synchronised, maximum error [0-9]+ us$/ { if (!synced && $1 < silence) synced = $1; next }
    /marked unsynchronised$/ && synced && !unsynced {
      if ($1 < silence) { early = $1; next }
      unsynced = $1
    }
    END {
      if (!synced) { print "no \"system clock marked synchronised, maximum error N us\" while the server answered"; exit 1 }
      if (early) { printf "marked unsynchronised at +%d s, while the server answered\n", at(early); exit 1 }
      if (!unsynced) { printf "no \"system clock marked unsynchronised\" after the silence from +%d s\n", after; exit 1 }
      printf "marked synchronised at +%d s, unsynchronised at +%d s (the silence from +%d s)\n", at(synced), at(unsynced), after
      # The bound is about 2.4 hours from the last good synchronisation: not one missed reply.
      if (unsynced < silence + 3600) { print "marked unsynchronised within an hour of the silence"; exit 1 }
    }' || status=1
fi

if [ $status -ne 0 ]; then
  showlogs
  exit 1
fi
echo "the simulated clock was kept within its bounds"
