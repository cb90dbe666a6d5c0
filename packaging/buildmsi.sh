#!/bin/sh
# buildmsi.sh STAGE VERSION OUTPUT: the MSI of the files in the folder STAGE
# (valtorin.exe, valtorin.com, valtorin.ini, servers.ini, README.md, as
# cmake --install puts them there) into OUTPUT, by wixl for x64. wixl takes
# no Secure attribute, so the properties the install passes on are made
# secure (passed from the client to the installing service) afterwards.
set -eu
stage=$1
version=$2
output=$(realpath -m "$3")
wxs=$(realpath "$(dirname "$0")/valtorin.wxs")
: >"$stage/output.txt"
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$output" "$wxs")
msibuild "$output" -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART;DRYRUN' WHERE Property = 'SecureCustomProperties'"
