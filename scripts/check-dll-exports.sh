#!/usr/bin/env bash
# Each driver DLL is 32-bit, exports exactly the twelve host-interface functions by their
# plain names, and imports nothing beyond the system DLLs.
set -euo pipefail
expected="AG_AllReg AG_BpInfo AG_BreakFunc AG_GoStep AG_HistFunc AG_Init AG_MemAcc AG_MemAtt AG_RegAcc AG_Serial DllUv3Cap EnumUv351"
allowed_imports="KERNEL32.dll msvcrt.dll USER32.dll WINMM.DLL"
status=0
for dll in "$@"; do
  dump=$(i686-w64-mingw32-objdump -p "$dll")
  grep -q 'file format pei-i386' <<<"$(i686-w64-mingw32-objdump -f "$dll")" || { echo "FAILED: $dll is not i686"; status=1; }
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF} f&&/^$/{f=0}' <<<"$dump" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$exports" != "$expected" ]; then echo "FAILED: $dll exports: $exports"; status=1; else echo "ok: $dll exports the twelve functions"; fi
  for imp in $(awk '/DLL Name:/{print $3}' <<<"$dump"); do
    case " $allowed_imports " in *" $imp "*) ;; *) echo "FAILED: $dll imports $imp"; status=1;; esac
  done
done
exit $status
