#!/bin/sh
# The .deb's life in a throwaway root: dpkg --root with the maintainer
# scripts run chrootless under DPKG_ROOT, and stand-ins for systemctl,
# deb-systemd-invoke and deb-systemd-helper first on PATH, which record their
# calls and answer is-active from a state file; the machine's own root,
# users and systemd are never touched (the test checks /etc/passwd). It
# installs the package, upgrades it to a rebuilt higher version, removes and
# purges it. Arguments: the build folder. Needs root (dpkg, chown).
set -u
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: dpkg --root and the service user's files need root"
  exit 0
fi
for tool in dpkg dpkg-deb cpack systemd-sysusers; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
standins=$work/bin
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
passwd=$(md5sum /etc/passwd /etc/group)

# The package of this build at version $1.
pack() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages-$1" \
    -D CPACK_PACKAGE_VERSION="$1" -D CPACK_VALTORIN_VERSION="$1" >"$work/cpack-$1.log" 2>&1 \
    || { cat "$work/cpack-$1.log"; echo "cpack failed"; exit 1; }
  echo "$work/packages-$1/valtorin_$1_amd64.deb"
}
first=$(pack 0.1.0)
second=$(pack 0.1.1)

mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log" "$root/etc" \
  "$root/run/systemd/system" "$standins"
touch "$root/var/lib/dpkg/status"
for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
  cat >"$standins/$tool" <<STANDIN
#!/bin/sh
echo "$tool \$*" >>"$work/calls"
if [ "\$1" = is-active ]; then state=\$(cat "$work/state" 2>/dev/null || echo inactive); echo "\$state"; [ "\$state" = active ]; fi
STANDIN
  chmod 755 "$standins/$tool"
done
calls() { cat "$work/calls" 2>/dev/null; : >"$work/calls"; }
dpkgroot() {
  PATH="$standins:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends --force-confold "$@" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
mode() { stat -c '%a %U:%G' "$1" 2>/dev/null; }
ownerid() { stat -c '%u:%g' "$1" 2>/dev/null; }

# Install: the user, its data folder, the unit, the settings as conffiles
# linked into the program's folder; systemd reloaded, nothing enabled or started.
dpkgroot -i "$first"
user=$(awk -F: '$1 == "_valtorin" { print $3 ":" $4 ":" $7 }' "$root/etc/passwd")
[ -n "$user" ] || fail "no user _valtorin in the root's /etc/passwd"
case "$user" in *:/usr/sbin/nologin) ;; *) fail "_valtorin may log in: $user" ;; esac
uid=$(echo "$user" | cut -d: -f1,2)
[ "$(ownerid "$root/var/lib/valtorin")" = "$uid" ] || fail "the data folder belongs to $(ownerid "$root/var/lib/valtorin"), not $uid"
[ "$(stat -c %a "$root/var/lib/valtorin")" = 750 ] || fail "the data folder's mode is $(stat -c %a "$root/var/lib/valtorin")"
[ "$(mode "$root/opt/valtorin/valtorin")" = "755 root:root" ] || fail "the program is $(mode "$root/opt/valtorin/valtorin")"
[ "$(mode "$root/etc/valtorin/valtorin.ini")" = "644 root:root" ] || fail "valtorin.ini is $(mode "$root/etc/valtorin/valtorin.ini")"
[ "$(readlink "$root/opt/valtorin/valtorin.ini")" = /etc/valtorin/valtorin.ini ] || fail "valtorin.ini is not linked to /etc"
[ "$(readlink "$root/opt/valtorin/servers.ini")" = /etc/valtorin/servers.ini ] || fail "servers.ini is not linked to /etc"
grep -q '^User=_valtorin$' "$root/lib/systemd/system/valtorin.service" || fail "the packaged unit does not run as _valtorin"
sed -n 2p "$root/opt/valtorin/valtorin.nt" | grep -q '^DataFolder=/var/lib/valtorin' || fail "the marker names no data folder"
sed -n 3p "$root/opt/valtorin/valtorin.nt" | grep -q '^StatusFile=/run/valtorin/status' || fail "the marker names no status file"
grep -q '^RuntimeDirectory=valtorin$' "$root/lib/systemd/system/valtorin.service" || fail "the packaged unit makes no status folder"
[ "$(dpkg-deb -f "$first" Version)" = 0.1.0 ] || fail "the first package is not 0.1.0"
printf '%s\n' /etc/valtorin/valtorin.ini /etc/valtorin/servers.ini >"$work/expected-conffiles"
dpkg-deb -I "$first" conffiles | cmp -s - "$work/expected-conffiles" || fail "conffiles: $(dpkg-deb -I "$first" conffiles)"
[ "$(calls)" = "systemctl --system daemon-reload" ] || fail "install called more than daemon-reload"

# Upgrade while the service runs: restarted, the administrator's settings kept.
printf '127.0.0.1 12300\n' >"$root/etc/valtorin/servers.ini"
echo active >"$work/state"
echo "log line" >"$root/var/lib/valtorin/valtorin.log"
dpkgroot -i "$second"
[ "$(PATH="$standins:$PATH" dpkg --root="$root" -s valtorin 2>/dev/null | sed -n 's/^Version: //p')" = 0.1.1 ] \
  || fail "the upgrade did not install 0.1.1"
[ "$(cat "$root/etc/valtorin/servers.ini")" = "127.0.0.1 12300" ] || fail "the upgrade replaced servers.ini"
upgradecalls=$(calls)
echo "$upgradecalls" | grep -qx "deb-systemd-invoke try-restart valtorin.service" \
  || fail "the upgrade did not restart the running service: $upgradecalls"
echo "$upgradecalls" | grep -q 'stop\|disable\|enable' && fail "the upgrade stopped, disabled or enabled: $upgradecalls"

# Remove: stopped and disabled, no unit left (neither the package's nor one
# that install wrote for /opt/valtorin), the data folder and settings kept.
mkdir -p "$root/etc/systemd/system"
printf '[Service]\nExecStart="/opt/valtorin/valtorin"\n' >"$root/etc/systemd/system/valtorin.service"
printf 'Install Ok.\r\n' >"$root/opt/valtorin/output.txt"
dpkgroot -r valtorin
removecalls=$(calls)
echo "$removecalls" | grep -qx "deb-systemd-invoke stop valtorin.service" || fail "remove did not stop: $removecalls"
echo "$removecalls" | grep -qx "deb-systemd-helper disable valtorin.service" || fail "remove did not disable: $removecalls"
[ -e "$root/lib/systemd/system/valtorin.service" ] && fail "the packaged unit is left after remove"
[ -e "$root/etc/systemd/system/valtorin.service" ] && fail "the unit install wrote is left after remove"
[ -e "$root/opt/valtorin" ] && fail "/opt/valtorin is left after remove: $(ls -A "$root/opt/valtorin")"
[ -f "$root/var/lib/valtorin/valtorin.log" ] || fail "remove took the data folder"
[ -f "$root/etc/valtorin/servers.ini" ] || fail "remove took the settings"

# Purge: the data folder and the settings gone.
dpkgroot -P valtorin
[ -e "$root/var/lib/valtorin" ] && fail "the data folder is left after purge"
[ -e "$root/etc/valtorin" ] && fail "/etc/valtorin is left after purge: $(ls -A "$root/etc/valtorin")"

[ "$(md5sum /etc/passwd /etc/group)" = "$passwd" ] || fail "the machine's own /etc/passwd or /etc/group changed"
if [ "$failures" -ne 0 ]; then
  echo "--- dpkg"; cat "$work/dpkg.log"
  exit 1
fi
echo "the package installs, upgrades, removes and purges cleanly"
