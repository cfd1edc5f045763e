#!/bin/sh
# Lists the DLLs each Windows program imports and fails when one is not part of every
# Windows 10/11 (the C++ runtime, libgcc, winpthread and the libraries must be linked in).
#   tools/windows/check-imports.sh PROGRAM.exe...
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
status=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$(basename "$exe") imports: $(echo "$dlls" | tr '\n' ' ')"
  foreign=$(echo "$dlls" | grep -Eiv '^(KERNEL32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ADVAPI32|WS2_32|USER32|SHELL32|ole32|bcrypt|MSWSOCK|IPHLPAPI|CRYPT32|RPCRT4|SHLWAPI|USERENV|WINMM|dbghelp|SECUR32|NTDLL)\.dll$' || true)
  if [ -n "$foreign" ]; then
    echo "$(basename "$exe") needs DLLs that Windows does not have: $(echo "$foreign" | tr '\n' ' ')" >&2
    status=1
  fi
done
exit $status
