#!/bin/sh
# The program as the tar.gz package installs it: CPack makes the archive of
# the build, the archive is unpacked into a temporary prefix, and the program
# there runs one dry-run synchronisation against the test NTP peer on
# loopback. Arguments: the build folder and the test peer program.
set -u
build=$1
peerprogram=$2
work=$(mktemp -d)
peer=
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
mkdir "$work/prefix"
tar xzf "$work"/packages/*.tar.gz -C "$work/prefix" || { echo "the archive does not unpack"; exit 1; }
home=$(echo "$work"/prefix/valtorin-*)
[ -x "$home/valtorin" ] || { echo "no program in the archive"; exit 1; }

"$peerprogram" --address 127.0.0.1 --port 0 --offset 0 >"$work/peer.log" 2>&1 &
peer=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/peer.log" && break; sleep 0.1; done
port=$(sed -n 's/.*serving on [^#]*#\([0-9]*\).*/\1/p' "$work/peer.log")
[ -n "$port" ] || { echo "the test peer did not start"; cat "$work/peer.log"; exit 1; }

printf 'UpdateOnce=1\r\n' >>"$home/valtorin.ini"
printf '127.0.0.1 %s\r\n' "$port" >"$home/servers.ini"
"$home/valtorin" --dry-run=+0.5 &
program=$!
for _ in $(seq 120); do kill -0 "$program" 2>/dev/null || break; sleep 1; done
if kill -0 "$program" 2>/dev/null; then
  kill "$program"; wait "$program"
  echo "the installed program did not end after one synchronisation"; cat "$home/valtorin.log"; exit 1
fi
wait "$program"
for line in ' - starting' ' - adjust ' ' - stopping'; do
  grep -q -- "$line" "$home/valtorin.log" || { echo "valtorin.log lacks '$line':"; cat "$home/valtorin.log"; exit 1; }
done
echo "the installed program synchronised:"
grep -- ' - difference ' "$home/valtorin.log"
