#!/bin/sh
# The single-file program for Linux may load nothing but the C library (and the dynamic
# loader): every other library is linked into it. Lists what it loads; fails on anything else.
#   tools/package/check-libraries.sh PROGRAM
set -eu
libs=$(ldd "$1" | awk '{ print $1 }')
echo "$(basename "$1") loads: $(echo "$libs" | tr '\n' ' ')"
others=$(echo "$libs" | grep -Ev '^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|libc\.so\.6|libm\.so\.6)$' || true)
if [ -n "$others" ]; then
  echo "$(basename "$1") needs libraries that are not part of every Debian: $(echo "$others" | tr '\n' ' ')" >&2
  exit 1
fi
