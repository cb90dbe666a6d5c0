#!/bin/sh
# buildmsi.sh STAGE VERSION OUTPUT: the MSI of the files in the folder STAGE
# (valtorin.exe, valtorin.com, valtorin.ini.example, servers.ini.example,
# README.md, as cmake --install puts them there, and valtorinmsi.dll, as
# cmake --install --component msi puts it there) into OUTPUT, by wixl for
# x64. Then what wixl does not write: each custom action's type (wixl drops
# the rollback and deferred kinds), RemoveExistingProducts right after
# InstallExecute (wixl has no Schedule), the properties the install passes
# on made secure (passed from the client to the installing service), and
# the rows that empty and remove the data folder on request (REMOVEDATA=1
# sets DATAFOLDER), since wixl takes no RemoveFile.
set -eu
stage=$1
version=$2
output=$(realpath -m "$3")
wxs=$(realpath "$(dirname "$0")/valtorin.wxs")
: >"$stage/output.txt"
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$output" "$wxs")
sql() { msibuild "$output" -q "$1"; }
sql "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART;DRYRUN;REMOVEDATA;SERVERS;FIREWALL' WHERE Property = 'SecureCustomProperties'"

# Types: 1 a function of the Binary table's library, 18 the installed
# program; +64 its failure ignored; +1024 deferred, +1280 rollback; +2048
# as SYSTEM rather than as the installing user.
type() { sql "UPDATE CustomAction SET Type = $2 WHERE Action = '$1'"; }
type NoteService 65
type CheckServers 1
for action in RestartOldService RestartRemovedService UndoRegistration; do type $action 3393; done
for action in RestoreOldService UndoRemoval; do type $action 3410; done
for action in RemoveOldService RemoveService; do type $action 3154; done
type KeepSettings 3073
type RegisterService 3090
type StartAgain 3137
type DisableAgain 3137

# The new files first, then the old product's removal, then the service and
# the product's registration: the old product's own removal step then finds
# no service to remove.
sql "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('InstallExecute', 5990)"
sql "UPDATE InstallExecuteSequence SET Sequence = 5991 WHERE Action = 'RemoveExistingProducts'"

# Windows takes the wildcard; Wine's msiexec takes only whole names, which
# are the service's files one by one.
number=0
for file in '*' valtorin.log valtorin.log.1 valtorin_drift.txt valtorin_drift.txt.tmp valtorin_status.txt \
            valtorin_status.txt.tmp valtorin.lock; do
  number=$((number + 1))
  sql "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('DataFile$number', 'Program', '$file', 'DATAFOLDER', 2)"
done
sql "INSERT INTO RemoveFile (FileKey, Component_, DirProperty, InstallMode) VALUES ('DataFolder', 'Program', 'DATAFOLDER', 2)"
