#!/bin/sh
# The program under the packaged unit's own restrictions, made by setpriv
# without systemd: an unprivileged user (nobody, standing in for _valtorin),
# exactly the unit's bounding and ambient capabilities (CAP_SYS_TIME,
# CAP_SYS_NICE, CAP_NET_BIND_SERVICE) and no new privileges; its folder is
# root's and read-only to it, its data folder its own. As a dry run it
# synchronises with the test peer on loopback, writes only into its data
# folder, and binds port 123 of a loopback address for its time server
# (switched on after the install, as an administrator might). Arguments: the
# program and the test peer program. Needs root.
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
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
home=$work/valtorin
data=$work/data
mkdir "$home" "$data"
cp "$program" "$home/valtorin"
chown 65534:65534 "$data"
chmod 750 "$data"

"$peerprogram" --address 127.0.0.1 --port 0 --offset 0 >"$work/peer.log" 2>&1 &
peer=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/peer.log" && break; sleep 0.1; done
port=$(sed -n 's/.*serving on [^#]*#\([0-9]*\).*/\1/p' "$work/peer.log")
[ -n "$port" ] || { echo "the test peer did not start"; cat "$work/peer.log"; exit 1; }

# A loopback address of its own, so that runs side by side each have port 123.
address=$(od -An -N3 -tu1 /dev/urandom | awk '{ printf "127.%d.%d.%d", $1 % 254 + 1, $2, $3 % 254 + 1 }')
printf 'UpdateOnce=1\r\nServer=1\r\nServerInterface=%s\r\nServerPort=123\r\nDataFolder=%s\r\n' "$address" "$data" \
  >"$home/valtorin.ini"
printf '127.0.0.1 %s\r\n' "$port" >"$home/servers.ini"
before=$(ls -A "$home" | sort)

caps=+sys_time,+sys_nice,+net_bind_service
setpriv --reuid=65534 --regid=65534 --clear-groups --bounding-set=-all,$caps --inh-caps=-all,$caps \
  --ambient-caps=-all,$caps --no-new-privs -- "$home/valtorin" --dry-run=+0.5 >"$work/out.txt" 2>&1 &
run=$!
for _ in $(seq 120); do kill -0 "$run" 2>/dev/null || break; sleep 1; done
if kill -0 "$run" 2>/dev/null; then
  kill "$run"; wait "$run"
  echo "the restricted program did not end after one synchronisation"; cat "$data/valtorin.log"; exit 1
fi
wait "$run"
code=$?
status=0
[ "$code" -eq 0 ] || { echo "the restricted run ended with $code"; cat "$work/out.txt"; status=1; }
for line in ' - starting' ' - adjust ' ' - stopping'; do
  grep -q -- "$line" "$data/valtorin.log" 2>/dev/null || { echo "valtorin.log lacks '$line'"; status=1; }
done
if grep -q 'Failed to open listen port' "$data/valtorin.log" 2>/dev/null; then
  echo "the time server could not bind $address:123:"; grep 'listen port' "$data/valtorin.log"; status=1
fi
[ "$(ls -A "$home" | sort)" = "$before" ] || { echo "the program wrote into its own folder: $(ls -A "$home")"; status=1; }
[ "$(stat -c %u "$data/valtorin.log" 2>/dev/null)" = 65534 ] || { echo "the log is not the service user's"; status=1; }
if [ "$status" -ne 0 ]; then
  cat "$data/valtorin.log" 2>/dev/null
  exit 1
fi
echo "the restricted program synchronised, wrote only into $data, and served on $address:123:"
grep -- ' - difference ' "$data/valtorin.log"
