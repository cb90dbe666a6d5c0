#!/bin/sh
# importtable.sh OBJDUMP PROGRAM: fails when PROGRAM imports a DLL outside the
# list below. Each of them is one of Windows' Known DLLs, which the loader
# takes from System32 only; any other name would first be looked for in the
# program's own folder, where whoever can write that folder could plant it.
objdump=$1
program=$2
known="advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll ws2_32.dll"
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
exit $status
