#!/bin/bash
# serverload.sh [BUILD_DIR] [PAIRS]
#   (environment: INFLIGHT="1 16 64", ROADS="bursts sockets", SECONDS_PER_RUN=2, REQUESTS_PER_RUN,
#    SERVER_CPU and LOAD_CPU: taskset CPU lists that pin both servers and the
#    load tool to their own cores, for figures less at the mercy of a busy machine;
#    CLIENTS="2000 6000 12000", RATE_LIMIT=20, FLOOD=100000; CLIENTS_ONLY=1 runs only the last part)
#
# Valtorin's time server against chronyd on loopback, one thread each, under
# the same load: bench/ntpload keeps 1, 16 and 64 requests in flight against
# each server in turn, alternating which goes first, PAIRS times (default 3),
# and the medians and their ratios are printed; once with log category 10
# cleared from LogFlags, once with the default LogFlags (at most
# IncomingLogLimit, 100, "incoming " lines a second) and once with every
# request logged (IncomingLogLimit=0). Each comparison
# runs on two roads (ROADS="bursts sockets"), which rank the servers and the
# floor differently: bursts keeps the requests in flight on one socket, sent
# and read in batches; sockets sends each request from a new socket of its
# own, one thread per request in flight. bench/ntpfloor,
# which answers with the least work a valid reply takes, runs beside them as
# the floor the system's UDP path sets under any server. Then the
# server's resident memory and open descriptors after 10,000 and after
# 1,000,000 requests. Last, the rate limit with many clients: bench/ntpclients
# has CLIENTS distinct 127.x addresses (IP_PKTINFO) ask Valtorin, with
# ServerRateLimit=RATE_LIMIT, once a second each, and prints how many went
# unanswered; then the most of them once more beside a flood of FLOOD spoofed
# addresses, each asking once a second. BUILD_DIR is a Release build (preset linux, default
# build/linux). Valtorin runs in dry-run mode in a temporary folder; chronyd
# runs without clock control (shared/tools/chrony-server.sh beside the
# checkout, or CHRONY_SERVER). Both serve on 127.0.0.1 only and are stopped by their PIDs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/linux}
pairs=${2:-3}
valtorin=$build/src/shell/valtorin
ntpload=$build/bench/ntpload
ntpfloor=$build/bench/ntpfloor
# The shared tools sit beside the main checkout, or beside the folder of worktrees.
chronyserver=${CHRONY_SERVER:-}
for candidate in "$here/../../shared/tools/chrony-server.sh" "$here/../../../shared/tools/chrony-server.sh"; do
    [ -z "$chronyserver" ] && [ -x "$candidate" ] && chronyserver=$candidate
done
seconds=${SECONDS_PER_RUN:-2}
count=${REQUESTS_PER_RUN:-2000000}
inflights=${INFLIGHT:-1 16 64}
roads=${ROADS:-bursts sockets}
serverpin=()
loadpin=()
[ -n "${SERVER_CPU:-}" ] && serverpin=(taskset -c "$SERVER_CPU")
[ -n "${LOAD_CPU:-}" ] && loadpin=(taskset -c "$LOAD_CPU")
ntpclients=$build/bench/ntpclients
clientsonly=${CLIENTS_ONLY:-0}
[ -x "$valtorin" ] && [ -x "$ntpload" ] && [ -x "$ntpfloor" ] && [ -x "$ntpclients" ] || { echo "build $build first (cmake --preset linux && cmake --build --preset linux)" >&2; exit 1; }
if [ "$clientsonly" != 1 ]; then
    [ -n "$chronyserver" ] || { echo "no chrony-server.sh found; set CHRONY_SERVER" >&2; exit 1; }
    command -v chronyd >/dev/null || { echo "chronyd not found: apt-get install chrony (and systemctl disable chrony)" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/serverload.XXXXXX)
vport=$((20000 + RANDOM % 20000))
cport=$((vport + 1))
fport=$((vport + 2))
vpid=""
cpid=""
fpid=""
stop() {
    [ -n "$vpid" ] && kill "$vpid" 2>/dev/null && wait "$vpid" 2>/dev/null || true
    [ -n "$cpid" ] && kill "$cpid" 2>/dev/null && wait "$cpid" 2>/dev/null || true
    [ -n "$fpid" ] && kill "$fpid" 2>/dev/null && wait "$fpid" 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

# Valtorin with the given LogFlags (and further settings lines) in its own folder.
startvaltorin() {
    [ -n "$vpid" ] && { kill "$vpid"; wait "$vpid" 2>/dev/null || true; }
    rm -rf "$work/valtorin"
    mkdir -p "$work/valtorin"
    cp "$valtorin" "$work/valtorin/"
    printf 'Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=%s\r\nLogFlags=%s\r\n%b' "$vport" "$1" "${2:-}" >"$work/valtorin/valtorin.ini"
    (cd "$work/valtorin" && exec "${serverpin[@]}" ./valtorin --dry-run >/dev/null 2>&1) &
    vpid=$!
    waitfor "$vport"
}

waitfor() {
    for _ in $(seq 50); do
        "$ntpload" "$1" --inflight 1 --count 5 --seconds 0.2 >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "no server answers on port $1" >&2
    exit 1
}

cputicks() {
    awk '{print $14 + $15}' "/proc/$1/stat"
}

# One run: prints "valid/s rtt_p50 cpu_us_per_reply" and keeps the tool's line.
run() {
    local port=$1 pid=$2 inflight=$3 expect=$4
    local before after line
    before=$(cputicks "$pid")
    # shellcheck disable=SC2086
    line=$("${loadpin[@]}" "$ntpload" "$port" --road "$road" --inflight "$inflight" --count "$count" --seconds "$seconds" --warmup 1000 $expect) || {
        echo "invalid replies: $line" >&2
    }
    after=$(cputicks "$pid")
    echo "$line" >>"$work/runs.txt"
    echo "$line" | awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '{
        for (i = 1; i < NF; i++) v[$i] = $(i + 1)
        printf "%s %s %s %s %s\n", v["valid/s"], v["rtt_p50_us"], ticks / hz * 1e6 / v["valid"], v["invalid"], v["lost"]
    }'
}

median() {
    sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

vexpect="--leap 3 --stratum 16" # a dry run without servers is unsynchronised
cexpect="--leap 0 --stratum 1"

# The rate limit with many distinct clients, and beside a flood.
manyclients() {
    local counts=${CLIENTS:-2000 6000 12000} limit=${RATE_LIMIT:-20} flood=${FLOOD:-100000} most=0
    startvaltorin $((-1 & ~(1 << 10))) "ServerRateLimit=$limit\r\n"
    for n in $counts; do
        printf 'ServerRateLimit=%s, %6s clients once a second: %s\n' "$limit" "$n" \
            "$("${loadpin[@]}" "$ntpclients" "$vport" --clients "$n" --seconds 10)"
        most=$n
    done
    "${loadpin[@]}" "$ntpclients" "$vport" --clients "$flood" --seconds 10 --first 127.100.0.1 >"$work/flood.txt" &
    local floodpid=$!
    printf 'ServerRateLimit=%s, %6s clients beside %s spoofed: %s\n' "$limit" "$most" "$flood" \
        "$("${loadpin[@]}" "$ntpclients" "$vport" --clients "$most" --seconds 10)"
    wait "$floodpid"
    printf '  the flood: %s; rate-limit lines: %s\n' "$(cat "$work/flood.txt")" \
        "$(grep -c ' 11 - rate limit exceeded' "$work/valtorin/valtorin.log" || true)"
}
if [ "$clientsonly" = 1 ]; then
    manyclients
    exit 0
fi

mkdir -p "$work/chrony"
"${serverpin[@]}" "$chronyserver" "$cport" "$work/chrony" >"$work/chrony.out" 2>&1 &
cpid=$!
waitfor "$cport"
"${serverpin[@]}" "$ntpfloor" "$fport" --seconds 3600 &
fpid=$!
waitfor "$fport"

compare() {
    local label=$1
    for road in $roads; do
    for inflight in $inflights; do
        : >"$work/v.txt"
        : >"$work/c.txt"
        : >"$work/f.txt"
        for pair in $(seq "$pairs"); do
            if [ $((pair % 2)) -eq 1 ]; then
                run "$vport" "$vpid" "$inflight" "$vexpect" >>"$work/v.txt"
                run "$cport" "$cpid" "$inflight" "$cexpect" >>"$work/c.txt"
                run "$fport" "$fpid" "$inflight" "$vexpect" >>"$work/f.txt"
            else
                run "$fport" "$fpid" "$inflight" "$vexpect" >>"$work/f.txt"
                run "$cport" "$cpid" "$inflight" "$cexpect" >>"$work/c.txt"
                run "$vport" "$vpid" "$inflight" "$vexpect" >>"$work/v.txt"
            fi
        done
        local vrate crate frate vrtt crtt vcpu ccpu bad
        vrate=$(cut -d' ' -f1 "$work/v.txt" | median)
        crate=$(cut -d' ' -f1 "$work/c.txt" | median)
        frate=$(cut -d' ' -f1 "$work/f.txt" | median)
        vrtt=$(cut -d' ' -f2 "$work/v.txt" | median)
        crtt=$(cut -d' ' -f2 "$work/c.txt" | median)
        vcpu=$(cut -d' ' -f3 "$work/v.txt" | median)
        ccpu=$(cut -d' ' -f3 "$work/c.txt" | median)
        bad=$(awk '{i += $4; l += $5} END {printf "invalid %d lost %d", i, l}' "$work/v.txt")
        printf '%-22s %-7s in flight %2d: valtorin %8.0f/s  chronyd %8.0f/s  ratio %.2f | floor %.2f x chronyd | rtt p50 %6.1f vs %6.1f us | cpu/reply %.2f vs %.2f us | valtorin %s\n' \
            "$label" "$road" "$inflight" "$vrate" "$crate" "$(echo "$vrate $crate" | awk '{print $1 / $2}')" \
            "$(echo "$frate $crate" | awk '{print $1 / $2}')" "$vrtt" "$crtt" "$vcpu" "$ccpu" "$bad"
    done
    done
}

startvaltorin $((-1 & ~(1 << 10)))
compare "LogFlags without 10"
startvaltorin -1
compare "default LogFlags"
startvaltorin -1 'IncomingLogLimit=0\r\n'
compare "every request logged"

# Memory and descriptors stay the same from 10,000 to 1,000,000 requests.
startvaltorin $((-1 & ~(1 << 10)))
footprint() {
    printf '%s kB rss, %s fds' "$(awk '/VmRSS/ {print $2}' "/proc/$vpid/status")" "$(ls "/proc/$vpid/fd" | wc -l)"
}
road=bursts
"$ntpload" "$vport" --inflight 16 --count 10000 --seconds 30 $vexpect >/dev/null
early=$(footprint)
"$ntpload" "$vport" --inflight 16 --count 990000 --seconds 120 $vexpect >/dev/null
echo "valtorin after 10,000 requests: $early; after 1,000,000: $(footprint)"

manyclients
