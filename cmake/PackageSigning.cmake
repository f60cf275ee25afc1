# The publisher's key pair for products built here (the demo), made with
# Debian's `minisign`; the packages are signed with it by `tools/publish`,
# as a publisher does (see "Publishing a package" in the README).

find_program(MINISIGN_PROGRAM minisign)
if(NOT MINISIGN_PROGRAM)
  message(FATAL_ERROR "minisign is needed to make the demo's signing key "
                      "(tools/debian_packages.sh installs it)")
endif()
set(INSTALLER_SIGNING_DIR ${CMAKE_CURRENT_LIST_DIR})

# installer_signing_key(DIR dir PUBLIC_VAR var SECRET_VAR var RC_VAR var)
# A key pair without a password, made once in `dir` (a build folder; keys
# are never committed), and a resource script that carries its public key
# as configuration string 1037, to compile in after the product's own
# script. The variables receive the three paths.
function(installer_signing_key)
  cmake_parse_arguments(ARG "" "DIR;PUBLIC_VAR;SECRET_VAR;RC_VAR" "" ${ARGN})
  set(public ${ARG_DIR}/publisher.pub)
  set(secret ${ARG_DIR}/publisher.key)
  set(script ${ARG_DIR}/public_key.rc)
  add_custom_command(
    OUTPUT ${public} ${secret}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_DIR}
    COMMAND ${MINISIGN_PROGRAM} -G -f -W -p ${public} -s ${secret}
    COMMENT "Making a signing key pair in ${ARG_DIR}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -DPUBLIC_KEY_FILE=${public} -DOUTPUT=${script}
            -P ${INSTALLER_SIGNING_DIR}/write_key_rc.cmake
    DEPENDS ${public} ${INSTALLER_SIGNING_DIR}/write_key_rc.cmake
    COMMENT "Writing the public key into ${script}"
    VERBATIM)
  set(${ARG_PUBLIC_VAR} ${public} PARENT_SCOPE)
  set(${ARG_SECRET_VAR} ${secret} PARENT_SCOPE)
  set(${ARG_RC_VAR} ${script} PARENT_SCOPE)
endfunction()
