#!/bin/sh
# Fails when a program needs a shared library beyond the C library's own:
# the shipped installer must start on a system that has nothing else.
status=0
for program in "$@"; do
  # ldd lists "name => path (address)" or "path (address)"; the first word
  # is the library's name either way.
  others=$(ldd "$program" | awk '{print $1}' | sed 's|.*/||' |
    grep -vE '^(linux-vdso\.so\.1|ld-linux-x86-64\.so\.2|lib(c|m|dl|pthread|rt)\.so\.[0-9]+)$' || true)
  if [ -n "$others" ]; then
    echo "$program needs libraries beyond the C library's:" $others >&2
    status=1
  fi
done
exit $status
