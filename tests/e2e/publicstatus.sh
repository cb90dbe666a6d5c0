#!/bin/sh
# The status for every local user, as the service publishes it: the instance
# runs as an unprivileged user (nobody, standing in for _valtorin) under the
# unit's umask 0027, with its data folder its own and mode 0750, and the
# marker's StatusFile line naming a file in a folder of its own of mode 0755
# (the unit's RuntimeDirectory=). Another unprivileged user, in no group of
# the service's, then reads the status: the summary and exit 0 once
# synchronised, although it can read nothing in the data folder; with the
# status file's folder closed to it, "permission denied" and exit 4.
# Arguments: the program and the test peer program. Needs root.
set -u
program=$1
peerprogram=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: setpriv to another user needs root"
  exit 0
fi
command -v setpriv >/dev/null || { echo "SKIPPED: setpriv is missing (Debian package util-linux)"; exit 0; }
work=$(mktemp -d)
chmod 755 "$work"
peer=
run=
cleanup() {
  [ -n "$run" ] && kill "$run" 2>/dev/null && wait "$run" 2>/dev/null
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
home=$work/valtorin
data=$work/data
public=$work/run
mkdir "$home" "$data" "$public"
cp "$program" "$home/valtorin"
chown 65534:65534 "$data" "$public"
chmod 750 "$data"
chmod 755 "$public"

"$peerprogram" --address 127.0.0.1 --port 0 --offset 0 >"$work/peer.log" 2>&1 &
peer=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/peer.log" && break; sleep 0.1; done
port=$(sed -n 's/.*serving on [^#]*#\([0-9]*\).*/\1/p' "$work/peer.log")
[ -n "$port" ] || { echo "the test peer did not start"; cat "$work/peer.log"; exit 1; }
printf 'UpdateFrequency=64\r\n' >"$home/valtorin.ini"
printf '127.0.0.1 %s\r\n' "$port" >"$home/servers.ini"
printf 'The presence of this file causes Valtorin to attempt to run as NT service.\r\nDataFolder=%s\r\nStatusFile=%s\r\n' \
  "$data" "$public/status" >"$home/valtorin.nt"

(umask 027; exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$home/valtorin" --dry-run=+0.5) \
  >"$work/out.txt" 2>&1 &
run=$!

# A reader that is neither the service's user nor in its group.
reader() {
  (cd "$home" && setpriv --reuid=65533 --regid=65533 --clear-groups -- ./valtorin "$@")
}
status=0
code=1
for _ in $(seq 90); do
  reader status >"$work/status.txt" 2>&1
  code=$?
  [ "$code" -eq 0 ] && break
  sleep 1
done
if [ "$code" -ne 0 ]; then
  echo "the other user's status ended with $code, not 0:"; cat "$work/status.txt"; status=1
fi
for line in 'Synchronised: yes' 'Last offset: ' 'Frequency: ' 'instance: running' 'synchronised: yes'; do
  grep -q -- "$line" "$work/status.txt" || { echo "the other user's status lacks '$line'"; status=1; }
done
[ "$(stat -c %a "$public/status")" = 644 ] || { echo "the status file's mode is $(stat -c %a "$public/status")"; status=1; }
[ "$(stat -c %a "$data/valtorin.log")" = 640 ] || { echo "the log's mode is $(stat -c %a "$data/valtorin.log")"; status=1; }
reader status --json >"$work/status.json" 2>&1
grep -q '"running": true' "$work/status.json" || { echo "the other user's JSON status:"; cat "$work/status.json"; status=1; }

chmod 700 "$public"
reader status >"$work/denied.txt" 2>&1
code=$?
[ "$code" -eq 4 ] || { echo "an unreadable status file gave exit code $code, not 4"; status=1; }
grep -q "permission denied: $public/status (root or group _valtorin)" "$work/denied.txt" \
  || { echo "an unreadable status file said:"; cat "$work/denied.txt"; status=1; }
if grep -q 'not running' "$work/denied.txt"; then
  echo "an unreadable status file was taken for no instance"; status=1
fi
[ "$status" -eq 0 ] || { cat "$work/status.txt" "$work/out.txt"; exit 1; }
echo "another user read the status of a running instance whose data folder it cannot read:"
cat "$work/status.txt"
