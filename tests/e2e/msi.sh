#!/bin/sh
# msi.sh SOURCE WINE-RUN PREFIX PROGRAM COMPANION ACTIONS: the MSI of the
# program, built by packaging/buildmsi.sh with the custom-action library
# ACTIONS, under Wine's msiexec in a prefix of its own. Every service it
# registers is a dry run (DRYRUN=1), so it would only ever set a simulated
# clock. In turn:
# - a silent install puts the files into Program Files\Valtorin, makes
#   valtorin.ini and servers.ini from their examples and runs the program's
#   install step (the service, its marker, the event source, the data
#   folder); a silent removal leaves none of it but the data folder and the
#   two settings files, which are the administrator's; REMOVEDATA=1 takes
#   the data folder too;
# - SERVERS goes into the servers.ini the first install makes, and a later
#   install with other servers leaves that file; a SERVERS that is no list
#   of servers is refused, with its line in the log, and installs nothing;
# - the released 0.1.0, whose components owned the settings files,
#   installed with AUTOSTART=1 DRYRUN=1, its files edited and its service
#   started, is upgraded to this package: the edits, the start type, the
#   dry run and the running service are kept; a further upgrade with the
#   service stopped keeps the remembered properties and leaves it stopped,
#   and one with the service disabled leaves it disabled;
# - an MSI over a service installed from an unpacked zip fails (non-zero:
#   Wine's msiexec cuts exit codes to 8 bits) and leaves no files.
set -u
source=$1
winerun=$2
prefix=$(realpath -m "$3")
for tool in wixl msibuild; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
folder=$(mktemp -d)
trap 'rm -rf "$folder"; WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

# The package of this tree at a version, and the released 0.1.0.
mkdir "$folder/stage" "$folder/oldstage"
cp "$4" "$5" "$6" "$source/README.md" "$folder/stage/"
cp "$source/packaging/valtorin.ini" "$folder/stage/valtorin.ini.example"
cp "$source/packaging/servers.ini" "$folder/stage/servers.ini.example"
# name, version: each build is a product of its own (a new product code).
package() { "$source/packaging/buildmsi.sh" "$folder/stage" "$2" "$folder/valtorin-$1.msi" || exit 1; }
package 0.1.1 0.1.1
package upgrade-0.1.1 0.1.1
package 0.1.2 0.1.2
package upgrade-0.1.2 0.1.3
cp "$4" "$5" "$source/README.md" "$source/packaging/valtorin.ini" "$source/packaging/servers.ini" "$folder/oldstage/"
: >"$folder/oldstage/output.txt"
(cd "$folder/oldstage" && wixl -a x64 -D Version=0.1.0 -o "$folder/valtorin-0.1.0.msi" "$source/tests/e2e/msi-0.1.0.wxs") \
  || exit 1
msibuild "$folder/valtorin-0.1.0.msi" -q \
  "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART;DRYRUN;REMOVEDATA' WHERE Property = 'SecureCustomProperties'"
msi() { printf 'Z:%s' "$(echo "$folder/valtorin-$1.msi" | tr / '\\')"; }

installed="$prefix/drive_c/Program Files/Valtorin"
data="$prefix/drive_c/ProgramData/Valtorin"
service='HKLM\System\CurrentControlSet\Services\Valtorin'
eventsource='HKLM\System\CurrentControlSet\Services\EventLog\Application\Valtorin'
# Wine keeps no access lists, so the program's folder check is off here.
export VALTORIN_UNCHECKED_FOLDER=1
wine() { "$winerun" "$prefix" "$@"; }
query() { wine reg query "$@" 2>&1 | tr -d '\r'; }
running() { wine net start 2>&1 | tr -d '\r' | grep -qx '    Valtorin'; }
starttype() { query "$service" /v Start | sed -n 's/.*REG_DWORD *0x\([0-9]*\).*/\1/p'; }
lines() { tr -d '\r' <"$1" | grep -Ev '^[[:space:]]*([#;]|$)'; }

# Each run in a new prefix: one left by an earlier, broken run may hold a
# product of ours that no package of this run removes.
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null
rm -rf "$prefix" "$prefix.lock"

wine msiexec /i "$(msi 0.1.1)" /qn DRYRUN=1 || fail "msiexec /i exited $?"
for file in valtorin.exe valtorin.com valtorin.ini.example servers.ini.example valtorin.ini servers.ini README.md \
            valtorin.nt; do
  [ -f "$installed/$file" ] || fail "no $file in Program Files\\Valtorin"
done
[ -e "$installed/valtorinmsi.dll" ] && fail "the custom-action library was installed"
echo "--- output.txt"; cat "$installed/output.txt"
head -n 1 "$installed/output.txt" | tr -d '\r' | grep -qx "Install Ok." || fail "the install step did not report Install Ok."
cmp -s "$installed/servers.ini" "$source/packaging/servers.ini" || fail "servers.ini is not its example"
entry=$(query "$service")
printf '%s\n' "$entry" | grep -qF '"C:\Program Files\Valtorin\valtorin.exe" --dry-run' || fail "no dry-run service entry"
printf '%s\n' "$entry" | grep -qF 'NT AUTHORITY\LocalService' || fail "the service is not LocalService's"
[ "$(starttype)" = 3 ] || fail "the service does not start on demand: $(starttype)"
query 'HKLM\SOFTWARE\Valtorin' /v DRYRUN | grep -q 'DRYRUN.*1' || fail "DRYRUN is not remembered"
query "$eventsource" | grep -qF 'C:\Program Files\Valtorin\valtorin.exe' || fail "no event source"

printf 'UpdateFrequency=64\r\n' >>"$installed/valtorin.ini"
wine msiexec /x "$(msi 0.1.1)" /qn || fail "msiexec /x exited $?"
[ "$(ls "$installed" 2>/dev/null | sort | tr '\n' ' ')" = "servers.ini valtorin.ini " ] \
  || fail "removal left other than the settings: $(ls "$installed")"
grep -q UpdateFrequency=64 "$installed/valtorin.ini" || fail "removal changed valtorin.ini"
query "$service" | grep -q ImagePath && fail "the service is left"
query "$eventsource" | grep -q EventMessageFile && fail "the event source is left"
query 'HKLM\SOFTWARE\Valtorin' | grep -q DRYRUN && fail "the remembered properties are left"
[ -d "$data" ] || fail "the data folder was not made, or not kept"

# Asked to, removal takes the data folder with what the service wrote there.
wine msiexec /i "$(msi 0.1.1)" /qn DRYRUN=1 || fail "msiexec /i exited $?"
echo "a log line" >"$data/valtorin.log"
wine msiexec /x "$(msi 0.1.1)" /qn REMOVEDATA=1 || fail "msiexec /x REMOVEDATA=1 exited $?"
[ ! -e "$data" ] || { ls -la "$data"; fail "REMOVEDATA=1 left the data folder"; }

# A fleet's server list: written by the first install only.
rm -rf "$installed"
wine msiexec /i "$(msi 0.1.1)" /qn 'SERVERS=127.0.0.1, ::1' DRYRUN=1 || fail "msiexec /i SERVERS exited $?"
[ "$(lines "$installed/servers.ini" | tr '\n' ' ')" = "127.0.0.1 ::1 " ] \
  || fail "servers.ini does not hold the two servers: $(cat "$installed/servers.ini")"
wine msiexec /x "$(msi 0.1.1)" /qn || fail "msiexec /x exited $?"
wine msiexec /i "$(msi 0.1.1)" /qn SERVERS=192.0.2.1 DRYRUN=1 || fail "msiexec /i exited $?"
[ "$(lines "$installed/servers.ini" | tr '\n' ' ')" = "127.0.0.1 ::1 " ] || fail "a second SERVERS changed servers.ini"
tr -d '\r' <"$installed/output.txt" | grep -qx "servers.ini is kept as it is; the servers given were not written to it." \
  || fail "the install did not say that servers.ini was kept"
wine msiexec /x "$(msi 0.1.1)" /qn || fail "msiexec /x exited $?"
rm -rf "$installed"
for servers in '127.0.0.1,,::1' '"ntp.example"' "$(printf '%0300d' 0)"; do
  if wine msiexec /i "$(msi 0.1.1)" /qn "SERVERS=$servers" DRYRUN=1 /l*v 'C:\refused.log'; then
    fail "SERVERS=$servers was taken"
  fi
  tr -d '\r\0' <"$prefix/drive_c/refused.log" | grep -q "Unable to install Valtorin, the server" || fail "the log does not say why SERVERS=$servers was refused"
  [ ! -e "$installed" ] || fail "SERVERS=$servers left files: $(ls "$installed")"
  query "$service" | grep -q ImagePath && fail "SERVERS=$servers left a service"
done

# The released 0.1.0, upgraded with its service running: nothing of the
# administrator's is lost.
wine msiexec /i "$(msi 0.1.0)" /qn AUTOSTART=1 DRYRUN=1 || fail "msiexec /i 0.1.0 exited $?"
printf '127.0.0.1 12300\r\n' >"$installed/servers.ini"
printf 'UpdateFrequency=64\r\n' >>"$installed/valtorin.ini"
wine net start Valtorin >/dev/null 2>&1
running || fail "the service of 0.1.0 did not start"
wine msiexec /i "$(msi upgrade-0.1.1)" /qn || fail "the upgrade to 0.1.1 exited $?"
echo "--- output.txt after the upgrade"; cat "$installed/output.txt"
[ "$(lines "$installed/servers.ini")" = "127.0.0.1 12300" ] || fail "the upgrade lost servers.ini: $(cat "$installed/servers.ini")"
grep -q UpdateFrequency=64 "$installed/valtorin.ini" || fail "the upgrade lost valtorin.ini"
ls "$installed" | grep -q '\.kept$' && fail "the upgrade left its kept copies"
[ "$(starttype)" = 2 ] || fail "the upgrade lost the automatic start: $(starttype)"
query "$service" | grep -qF 'valtorin.exe" --dry-run' || fail "the upgrade lost the dry run"
running || fail "the service that ran before the upgrade does not run after it"
query 'HKLM\SOFTWARE\Valtorin' /v AUTOSTART | grep -q 'AUTOSTART.*1' || fail "AUTOSTART is not remembered"

# A further upgrade with the service stopped: the remembered properties,
# and the service left stopped.
wine net stop Valtorin >/dev/null 2>&1
wine msiexec /i "$(msi 0.1.2)" /qn || fail "the upgrade to 0.1.2 exited $?"
[ "$(starttype)" = 2 ] || fail "the second upgrade lost the automatic start"
query "$service" | grep -qF 'valtorin.exe" --dry-run' || fail "the second upgrade lost the dry run"
running && fail "the second upgrade started a stopped service"
[ "$(lines "$installed/servers.ini")" = "127.0.0.1 12300" ] || fail "the second upgrade lost servers.ini"
# And one with the service disabled: it stays disabled. (Wine's sc cannot
# disable a service; its service manager reads the registry when it starts.)
wine reg add "$service" /v Start /t REG_DWORD /d 4 /f >/dev/null 2>&1
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null
WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w 2>/dev/null
[ "$(starttype)" = 4 ] || fail "the service could not be disabled for the test: $(starttype)"
wine msiexec /i "$(msi upgrade-0.1.2)" /qn || fail "the upgrade of a disabled service exited $?"
[ "$(starttype)" = 4 ] || fail "the upgrade enabled a disabled service: $(starttype)"
query "$service" | grep -qF 'valtorin.exe" --dry-run' || fail "the third upgrade lost the dry run"
wine msiexec /x "$(msi upgrade-0.1.2)" /qn || fail "msiexec /x 0.1.2 exited $?"
query "$service" | grep -q ImagePath && fail "the service is left after the upgrades' removal"
rm -rf "$installed"

# A service installed from an unpacked zip: the MSI's install step is
# refused, and the installation is rolled back.
zip="$prefix/drive_c/zipinstall"
mkdir -p "$zip"
cp "$4" "$zip/"
wine 'C:\zipinstall\valtorin.exe' install --dry-run >/dev/null
if wine msiexec /i "$(msi 0.1.1)" /qn DRYRUN=1; then fail "an MSI over a zip install succeeded"; fi
[ ! -e "$installed/valtorin.exe" ] || fail "the refused MSI left its files"
query "$service" | grep -q 'ImagePath.*zipinstall' || fail "the zip install's service was changed"
wine 'C:\zipinstall\valtorin.exe' uninstall >/dev/null
exit $status
