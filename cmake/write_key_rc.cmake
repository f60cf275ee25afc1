# cmake -DPUBLIC_KEY_FILE=publisher.pub -DOUTPUT=public_key.rc -P write_key_rc.cmake
# Writes a resource script whose one string, 1037, is the public key: the
# base64 line of a minisign ".pub" file (its second line).
file(STRINGS "${PUBLIC_KEY_FILE}" lines)
list(LENGTH lines count)
if(count LESS 2)
  message(FATAL_ERROR "${PUBLIC_KEY_FILE} is not a minisign public key file")
endif()
list(GET lines 1 key)
string(STRIP "${key}" key)
if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "${PUBLIC_KEY_FILE}: the key line is not base64")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${PUBLIC_KEY_FILE}; the publisher's public key.\n"
  "STRINGTABLE\nLANGUAGE 9, 1\nBEGIN\n  1037 \"${key}\"\nEND\n")
