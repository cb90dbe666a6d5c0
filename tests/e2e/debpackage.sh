#!/bin/sh
# The .deb's life in a throwaway root, on Debian's own tools: dpkg --root
# with the maintainer scripts run chrootless under DPKG_ROOT, the real
# deb-systemd-helper (which keeps its state under DPKG_ROOT) and the real
# systemctl --root for the administrator's enable, with stand-ins for the
# calls that would reach a running systemd (systemctl, deb-systemd-invoke)
# first on PATH, which record their calls and answer is-active from a state
# file; the machine's own root, users and systemd are never touched (the
# test checks /etc/passwd). It installs the package, enables the service and
# its wait as the README says, upgrades to a rebuilt higher version, removes
# and purges it, and checks that nothing of the package is left (no file,
# no link, no conffile, no systemd state) but the user, which Debian keeps.
# On the way: the time-daemon relations, /usr/sbin/valtorin status through
# the link, the unit's refusal of an empty server list, and lintian
# --pedantic without a warning. Arguments: the build folder. Needs root
# (dpkg, chown, a private mount namespace).
set -u
build=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: dpkg --root and the service user's files need root"
  exit 0
fi
for tool in dpkg dpkg-deb cpack systemd-sysusers deb-systemd-helper systemctl unshare; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 0; }
done
systemctl=$(command -v systemctl)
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
for tool in systemctl deb-systemd-invoke; do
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
# Everything in the root but dpkg's own records.
tree() { (cd "$root" && find . \( -path ./var/lib/dpkg -o -path ./var/log \) -prune -o -print | sort); }
wants=$root/etc/systemd/system/multi-user.target.wants
before=$(tree)

# What the package says it is: the one time daemon, the program on PATH.
for field in Provides Conflicts Replaces; do
  [ "$(dpkg-deb -f "$first" "$field")" = time-daemon ] || fail "$field: $(dpkg-deb -f "$first" "$field")"
done
dpkg-deb -I "$first" | grep -E '^ (Provides|Conflicts|Replaces):'

# Install: the user, its data folder, the units, the settings as conffiles
# linked into the program's folder, the program on PATH; systemd reloaded,
# nothing enabled or started.
dpkgroot -i "$first"
user=$(awk -F: '$1 == "_valtorin" { print $3 ":" $4 ":" $7 }' "$root/etc/passwd")
[ -n "$user" ] || fail "no user _valtorin in the root's /etc/passwd"
case "$user" in *:/usr/sbin/nologin) ;; *) fail "_valtorin may log in: $user" ;; esac
uid=$(echo "$user" | cut -d: -f1,2)
[ "$(ownerid "$root/var/lib/valtorin")" = "$uid" ] || fail "the data folder belongs to $(ownerid "$root/var/lib/valtorin"), not $uid"
[ "$(stat -c %a "$root/var/lib/valtorin")" = 750 ] || fail "the data folder's mode is $(stat -c %a "$root/var/lib/valtorin")"
[ "$(mode "$root/opt/valtorin/valtorin")" = "755 root:root" ] || fail "the program is $(mode "$root/opt/valtorin/valtorin")"
[ "$(readlink "$root/usr/sbin/valtorin")" = /opt/valtorin/valtorin ] || fail "/usr/sbin/valtorin is not the program's link"
[ "$(mode "$root/etc/valtorin/valtorin.ini")" = "644 root:root" ] || fail "valtorin.ini is $(mode "$root/etc/valtorin/valtorin.ini")"
[ "$(readlink "$root/opt/valtorin/valtorin.ini")" = /etc/valtorin/valtorin.ini ] || fail "valtorin.ini is not linked to /etc"
[ "$(readlink "$root/opt/valtorin/servers.ini")" = /etc/valtorin/servers.ini ] || fail "servers.ini is not linked to /etc"
grep -q '^User=_valtorin$' "$root/lib/systemd/system/valtorin.service" || fail "the packaged unit does not run as _valtorin"
grep -q '^ExecStart=/usr/sbin/valtorin wait 180$' "$root/lib/systemd/system/valtorin-wait.service" \
  || fail "valtorin-wait.service does not wait 180 s"
sed -n 2p "$root/opt/valtorin/valtorin.nt" | grep -q '^DataFolder=/var/lib/valtorin' || fail "the marker names no data folder"
sed -n 3p "$root/opt/valtorin/valtorin.nt" | grep -q '^StatusFile=/run/valtorin/status' || fail "the marker names no status file"
grep -q '^RuntimeDirectory=valtorin$' "$root/lib/systemd/system/valtorin.service" || fail "the packaged unit makes no status folder"
printf '%s\n' /etc/valtorin/valtorin.ini /etc/valtorin/servers.ini >"$work/expected-conffiles"
dpkg-deb -I "$first" conffiles | cmp -s - "$work/expected-conffiles" || fail "conffiles: $(dpkg-deb -I "$first" conffiles)"
[ "$(calls)" = "systemctl --system daemon-reload" ] || fail "install called more than daemon-reload"
[ -e "$wants/valtorin.service" ] && fail "the install enabled the service"

# The program through its link on PATH finds its folder: in a private mount
# namespace, the root's /opt stands at /opt, where the link points.
status=$(unshare -m sh -c "mount --bind '$root/opt' /opt && '$root/usr/sbin/valtorin' status" 2>&1)
echo "/usr/sbin/valtorin status: $status"
echo "$status" | grep -q '^instance: not running' || fail "/usr/sbin/valtorin status did not run: $status"

# The unit refuses to start while servers.ini names no server, with a line
# that names the file (the packaged one names comments only).
condition=$(sed -n "s/^ExecCondition=\/bin\/sh -c '\(.*\)'$/\1/p" "$root/lib/systemd/system/valtorin.service" | sed 's/\$\$/$/g')
mkdir "$work/folder"
cp "$root/etc/valtorin/servers.ini" "$work/folder/servers.ini"
refusal=$(cd "$work/folder" && sh -c "$condition" 2>&1) && fail "the unit starts on a servers.ini without a server"
echo "$refusal" | grep -qF "no time server named in $work/folder/servers.ini: name one or more there" \
  || fail "the refusal does not name the file: $refusal"
printf '127.0.0.1 12300\n' >>"$work/folder/servers.ini"
(cd "$work/folder" && sh -c "$condition") || fail "the unit refuses a servers.ini that names a server"

# Enabled as the README says (systemctl enable), then upgraded while the
# service runs: restarted, still enabled, the administrator's settings kept.
"$systemctl" --root="$root" enable valtorin.service valtorin-wait.service >/dev/null 2>&1 || fail "systemctl enable"
[ -L "$wants/valtorin.service" ] && [ -L "$wants/valtorin-wait.service" ] || fail "systemctl enable made no links"
printf '127.0.0.1 12300\n' >"$root/etc/valtorin/servers.ini"
echo active >"$work/state"
echo "log line" >"$root/var/lib/valtorin/valtorin.log"
dpkgroot -i "$second"
[ "$(PATH="$standins:$PATH" dpkg --root="$root" -s valtorin 2>/dev/null | sed -n 's/^Version: //p')" = 0.1.1 ] \
  || fail "the upgrade did not install 0.1.1"
[ "$(cat "$root/etc/valtorin/servers.ini")" = "127.0.0.1 12300" ] || fail "the upgrade replaced servers.ini"
[ -L "$wants/valtorin.service" ] && [ -L "$wants/valtorin-wait.service" ] || fail "the upgrade disabled a unit"
upgradecalls=$(calls)
echo "$upgradecalls" | grep -qx "deb-systemd-invoke try-restart valtorin.service" \
  || fail "the upgrade did not restart the running service: $upgradecalls"
echo "$upgradecalls" | grep -q 'stop\|disable\|enable' && fail "the upgrade stopped, disabled or enabled: $upgradecalls"

# Remove: stopped, no unit left (neither the package's nor one that install
# wrote for /opt/valtorin), no enable link and no mask, the data folder and
# settings kept.
mkdir -p "$root/etc/systemd/system"
printf '[Service]\nExecStart="/opt/valtorin/valtorin"\n' >"$root/etc/systemd/system/valtorin.service"
printf 'Install Ok.\r\n' >"$root/opt/valtorin/output.txt"
dpkgroot -r valtorin
removecalls=$(calls)
echo "$removecalls" | grep -qx "deb-systemd-invoke stop valtorin-wait.service valtorin.service" \
  || fail "remove did not stop: $removecalls"
[ -e "$root/lib/systemd/system/valtorin.service" ] && fail "the packaged unit is left after remove"
[ -e "$root/etc/systemd/system/valtorin.service" ] || [ -L "$root/etc/systemd/system/valtorin.service" ] \
  && fail "a unit or mask is left in /etc/systemd/system after remove"
links=$(find "$root/etc/systemd" -name 'valtorin*' 2>/dev/null)
[ -z "$links" ] || fail "remove left links: $links"
[ -e "$root/opt/valtorin" ] && fail "/opt/valtorin is left after remove: $(ls -A "$root/opt/valtorin")"
[ -f "$root/var/lib/valtorin/valtorin.log" ] || fail "remove took the data folder"
[ -f "$root/etc/valtorin/servers.ini" ] || fail "remove took the settings"

# Purge: nothing of the package is left but its user (and the empty
# folders of systemd's configuration and state, which the enable, the
# helper and this test made, and which systemd's own package holds).
dpkgroot -P valtorin
left=$(tree | grep -vxF "$before" \
  | grep -Evx '\./etc/(passwd|group|shadow|gshadow)-?|\./etc/\.pwd\.lock|\./etc/systemd(/system)?|\./var/lib/systemd')
[ -z "$left" ] || fail "purge left: $left"

[ "$(md5sum /etc/passwd /etc/group)" = "$passwd" ] || fail "the machine's own /etc/passwd or /etc/group changed"

# Debian's own checks: no error or warning but the overrides the package
# carries with their reasons (packaging/debian/lintian-overrides). A test
# build keeps its symbols; scripts/package checks the stripped Release
# package without exception.
if command -v lintian >/dev/null; then
  lintian --pedantic --suppress-tags unstripped-binary-or-object "$second" >"$work/lintian.log" 2>&1 \
    || fail "lintian found errors: $(cat "$work/lintian.log")"
  grep -E '^[WE]:' "$work/lintian.log" && fail "lintian warns"
  grep -E '^[IP]:' "$work/lintian.log"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- dpkg"; cat "$work/dpkg.log"
  exit 1
fi
echo "the package installs, upgrades, removes and purges cleanly"
