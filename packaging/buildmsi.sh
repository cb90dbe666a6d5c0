#!/bin/sh
# buildmsi.sh STAGE VERSION OUTPUT: the MSI of the files in the folder STAGE
# (valtorin.exe, valtorin.com, valtorin.ini, servers.ini, README.md, as
# cmake --install puts them there) into OUTPUT, by wixl for x64. wixl takes
# no Secure attribute, so the properties the install passes on are made
# secure (passed from the client to the installing service) afterwards; nor
# RemoveFile, so the rows that empty and remove the data folder on request
# (REMOVEDATA=1 sets DATAFOLDER) are added afterwards too.
set -eu
stage=$1
version=$2
output=$(realpath -m "$3")
wxs=$(realpath "$(dirname "$0")/valtorin.wxs")
: >"$stage/output.txt"
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$output" "$wxs")
msibuild "$output" -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART;DRYRUN;REMOVEDATA' WHERE Property = 'SecureCustomProperties'"
# Windows takes the wildcard; Wine's msiexec takes only whole names, which
# are the service's files one by one.
number=0
for file in '*' valtorin.log valtorin.log.1 valtorin_drift.txt valtorin_drift.txt.tmp valtorin_status.txt \
            valtorin_status.txt.tmp valtorin.lock; do
  number=$((number + 1))
  msibuild "$output" -q "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('DataFile$number', 'Program', '$file', 'DATAFOLDER', 2)"
done
msibuild "$output" -q "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('DataFolder', 'Program', 'DATAFOLDER', 2)"
