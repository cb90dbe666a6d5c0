#!/bin/sh
# companion.sh WINE-RUN PREFIX PROGRAM COMPANION: valtorin.exe and valtorin.com
# copied into a fresh folder, and `valtorin ...` typed into cmd there: cmd
# runs the companion, which shows valtorin.exe's output and hands back its
# exit code, so %ERRORLEVEL% is the program's own (status without an
# instance 1, --version 0, a usage error 2).
winerun=$1
prefix=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$3" "$4" "$folder"/
cd "$folder" || exit 1
status=0
# arguments, exit code, a line the output must hold
check() {
  output=$("$winerun" "$prefix" cmd /c "valtorin $1 & echo exit code %ERRORLEVEL%" | tr -d '\r')
  echo "$output"
  echo "$output" | grep -qx "exit code $2" || { echo "FAILED: valtorin $1 did not give exit code $2"; status=1; }
  echo "$output" | grep -qF "$3" || { echo "FAILED: valtorin $1 did not show \"$3\""; status=1; }
}
check status 3 "instance: not running"
check --version 0 "valtorin "
check --bogus 2 'unknown argument "--bogus"'
exit $status
