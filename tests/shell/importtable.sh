#!/bin/sh
# importtable.sh OBJDUMP PROGRAM [DLLFOLDER]: fails when PROGRAM imports a DLL
# outside the list below. Each of them is one of Windows' Known DLLs, which
# the loader takes from System32 only; any other name would first be looked
# for in the program's own folder, where whoever can write that folder could
# plant it. With DLLFOLDER (the system DLLs as the build sees them: Wine's),
# every imported function is looked up there too: one that a DLL forwards to
# a library outside the list and the system's own core (ntdll, kernelbase,
# combase, sechost) fails alike, since the loader loads the forwarder's target.
objdump=$1
program=$2
dllfolder=$3
known="advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll ws2_32.dll"
core="ntdll.dll kernelbase.dll combase.dll sechost.dll"
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "no import table read from $program"
  exit 1
fi
status=0
for dll in $imports; do
  case " $known " in
  *" $dll "*) echo "imports $dll: a Known DLL" ;;
  *) echo "imports $dll: not a Known DLL"; status=1 ;;
  esac
done
if [ -z "$dllfolder" ] || [ ! -d "$dllfolder" ]; then
  echo "forwarded imports not checked: no system DLLs at hand"
  exit $status
fi
# Lines "dll function" for each function the program imports by name.
"$objdump" -p "$program" | awk -F'\t' '
  /DLL Name:/ { n = split($0, part, ": "); dll = tolower(part[n]) }
  /^\t[0-9a-f]+\t/ { split($3, field, " "); if (field[2] != "") print dll, field[2] }' | sort -u >"${TMPDIR:-/tmp}/imports.$$"
for dll in $imports; do
  copy=$(find "$dllfolder" -maxdepth 1 -iname "$dll" | head -n 1)
  [ -n "$copy" ] || { echo "forwarders of $dll not checked: no copy in $dllfolder"; continue; }
  "$objdump" -p "$copy" | sed -n 's/.*Forwarder RVA -- \([^.]*\)\.\(.*\)$/\1 \2/p' | while read -r target function; do
    grep -qx "$dll $function" "${TMPDIR:-/tmp}/imports.$$" || continue
    target=$(echo "$target.dll" | tr 'A-Z' 'a-z')
    case " $known $core " in
    *" $target "*) ;;
    *) echo "imports $function from $dll, which forwards it to $target: not a Known DLL"; echo fail >"${TMPDIR:-/tmp}/forwarded.$$" ;;
    esac
  done
done
[ -f "${TMPDIR:-/tmp}/forwarded.$$" ] && status=1
rm -f "${TMPDIR:-/tmp}/imports.$$" "${TMPDIR:-/tmp}/forwarded.$$"
[ $status -eq 0 ] && echo "no import is forwarded outside the Known DLLs"
exit $status
