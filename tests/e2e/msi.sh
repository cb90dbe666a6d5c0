#!/bin/sh
# msi.sh SOURCE WINE-RUN PREFIX PROGRAM COMPANION: the MSI of the program,
# built by packaging/buildmsi.sh, under Wine's msiexec in a prefix of its
# own: a silent install (DRYRUN=1, so the service would only ever set a
# simulated clock) puts the files into Program Files\Valtorin and runs the
# program's install step (the service, its marker, the event source, the
# data folder); a silent removal leaves none of them but the data folder,
# which goes too with REMOVEDATA=1. Then an MSI over a service installed
# from an unpacked zip fails (non-zero: Wine's msiexec cuts exit codes to 8
# bits) and leaves no files in Program Files. Nothing is started.
set -u
source=$1
winerun=$2
prefix=$(realpath -m "$3")
for tool in wixl msibuild; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
folder=$(mktemp -d)
trap 'rm -rf "$folder"; WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null' EXIT
mkdir "$folder/stage"
cp "$4" "$5" "$source/packaging/valtorin.ini" "$source/packaging/servers.ini" "$source/README.md" "$folder/stage/"
"$source/packaging/buildmsi.sh" "$folder/stage" 0.0.1 "$folder/valtorin.msi" || exit 1
msi="Z:$(echo "$folder/valtorin.msi" | tr / '\\')"
installed="$prefix/drive_c/Program Files/Valtorin"
data="$prefix/drive_c/ProgramData/Valtorin"
service='HKLM\System\CurrentControlSet\Services\Valtorin'
eventsource='HKLM\System\CurrentControlSet\Services\EventLog\Application\Valtorin'
# Wine keeps no access lists, so the program's folder check is off here.
export VALTORIN_UNCHECKED_FOLDER=1
status=0
fail() { echo "FAILED: $*"; status=1; }
query() { "$winerun" "$prefix" reg query "$@" 2>&1 | tr -d '\r'; }

# A prefix left by an earlier, broken run keeps nothing of ours.
"$winerun" "$prefix" msiexec /x "$msi" /qn >/dev/null 2>&1

"$winerun" "$prefix" msiexec /i "$msi" /qn DRYRUN=1 || fail "msiexec /i exited $?"
for file in valtorin.exe valtorin.com valtorin.ini servers.ini README.md valtorin.nt; do
  [ -f "$installed/$file" ] || fail "no $file in Program Files\\Valtorin"
done
echo "--- output.txt"; cat "$installed/output.txt"
head -n 1 "$installed/output.txt" | tr -d '\r' | grep -qx "Install Ok." || fail "the install step did not report Install Ok."
entry=$(query "$service")
printf '%s\n' "$entry"
printf '%s\n' "$entry" | grep -qF '"C:\Program Files\Valtorin\valtorin.exe" --dry-run' || fail "no dry-run service entry"
printf '%s\n' "$entry" | grep -qF 'NT AUTHORITY\LocalService' || fail "the service is not LocalService's"
query "$eventsource" | grep -qF 'C:\Program Files\Valtorin\valtorin.exe' || fail "no event source"

"$winerun" "$prefix" msiexec /x "$msi" /qn || fail "msiexec /x exited $?"
[ ! -e "$installed" ] || { ls -la "$installed"; fail "Program Files\\Valtorin is left"; }
query "$service" | grep -q ImagePath && fail "the service is left"
query "$eventsource" | grep -q EventMessageFile && fail "the event source is left"
[ -d "$data" ] || fail "the data folder was not made, or not kept"

# Asked to, removal takes the data folder with what the service wrote there.
"$winerun" "$prefix" msiexec /i "$msi" /qn DRYRUN=1 || fail "msiexec /i exited $?"
echo "a log line" >"$data/valtorin.log"
"$winerun" "$prefix" msiexec /x "$msi" /qn REMOVEDATA=1 || fail "msiexec /x REMOVEDATA=1 exited $?"
[ ! -e "$data" ] || { ls -la "$data"; fail "REMOVEDATA=1 left the data folder"; }
[ ! -e "$installed" ] || fail "Program Files\\Valtorin is left"

# A service installed from an unpacked zip: the MSI's install step is
# refused, and the installation is rolled back.
zip="$prefix/drive_c/zipinstall"
mkdir -p "$zip"
cp "$4" "$zip/"
"$winerun" "$prefix" 'C:\zipinstall\valtorin.exe' install --dry-run >/dev/null
if "$winerun" "$prefix" msiexec /i "$msi" /qn DRYRUN=1; then fail "an MSI over a zip install succeeded"; fi
[ ! -e "$installed/valtorin.exe" ] || fail "the refused MSI left its files"
query "$service" | grep -q 'ImagePath.*zipinstall' || fail "the zip install's service was changed"
"$winerun" "$prefix" 'C:\zipinstall\valtorin.exe' uninstall >/dev/null
exit $status
