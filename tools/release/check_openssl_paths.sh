#!/bin/sh
# Fails when a program's static OpenSSL would look for provider modules or
# engines anywhere but below /dev/null (where nothing can be made), or
# names the release build's dependency prefix (/out/deps), a folder no
# user's machine has but anyone with root could make.
status=0
for program in "$@"; do
  if grep -q -a -F /out/deps "$program"; then
    echo "$program names the build's dependency prefix /out/deps" >&2
    status=1
  fi
  places=$(strings -a "$program" | sed -n 's/^\(MODULESDIR\|ENGINESDIR\): "\(.*\)"$/\2/p')
  for place in $places; do
    case $place in
      /dev/null/*) ;;
      *) echo "$program loads OpenSSL modules or engines from $place" >&2; status=1 ;;
    esac
  done
done
exit $status
