#!/bin/sh
# Fails when a Windows program imports a DLL that is not part of Windows
# itself (a MinGW runtime DLL, a library linked dynamically by mistake):
# the shipped installer must start from any folder of a bare system.
# Only the imports the loader resolves at start are read; a DLL a program
# loads itself is its own affair.
status=0
for program in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  others=$(printf '%s\n' "$dlls" | tr 'A-Z' 'a-z' | grep -vxE \
    '(kernel32|kernelbase|ntdll|user32|gdi32|gdiplus|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|dwmapi|advapi32|rstrtmgr|ws2_32|iphlpapi|crypt32|secur32|bcrypt|ncrypt|userenv|version|winmm|imm32|msimg32|msvcrt)\.dll' || true)
  if [ -z "$dlls" ]; then
    echo "$program imports no DLL: not a Windows program?" >&2
    status=1
  elif [ -n "$others" ]; then
    echo "$program imports DLLs that are not Windows' own:" $others >&2
    status=1
  fi
done
exit $status
