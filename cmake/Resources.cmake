# installer_add_resources(target RC_FILE [MORE_RC_FILES ...])
# Compiles a resource script with tools/rc and links the result into
# `target`, where platform::FindResource finds it: on Linux a resource
# block in a section of its own, which `publish installer` replaces
# without relinking. Further
# scripts (generated ones, such as a public key made at build time) are
# compiled with it as one. Files the scripts name are dependencies too, so
# editing an image rebuilds.
function(installer_add_resources target rc_file)
  set(scripts)
  foreach(file IN ITEMS "${rc_file}" ${ARGN})
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND scripts "${file}")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  set(form)
  if(NOT WIN32)
    set(form --section)
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND rc --depfile "${output}.d" ${form} -o "${output}" ${scripts}
    DEPENDS rc ${scripts}
    DEPFILE "${output}.d"
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_link_libraries(${target} PRIVATE platform)
endfunction()

# installer_add_program_manifest(target)
# On Windows, the manifest every program carries (platform/windows/
# program.manifest: UTF-8 as the narrow calls' code page, long paths, no
# elevation); nothing elsewhere.
function(installer_add_program_manifest target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/windows/program.rc)
  endif()
endfunction()

# installer_link_stripped(target)
# On Windows, a program the user downloads (the installer and the
# uninstaller it carries) is linked without debug information or symbols,
# but in a Debug build: the Windows build folder is what
# tools/windows/build.sh ships, and the debug information would make the
# download several times larger. The Linux build keeps it; its shipped
# build (tools/release/build.sh) strips in a configuration of its own.
function(installer_link_stripped target)
  if(WIN32)
    target_link_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-s>)
  endif()
endfunction()

# add_installer(name PRODUCT_DIR dir [RC_FILE file] [OUTPUT_NAME name]
#               [UNINSTALLER target] [ASSETS file_or_folder ...]
#               [EXTRA_RC_FILES file ...])
# One product's installer: the shell's entry linked with the product's
# resources (RC_FILE, default the only .rc file in PRODUCT_DIR, completed by
# the EXTRA_RC_FILES, e.g. a generated public key script), then the
# asset block appended after every link: the UNINSTALLER target's program
# as "Uninstaller.exe" and the ASSETS under their own names. A changed
# uninstaller or asset relinks the installer, so its block is never stale.
function(add_installer name)
  cmake_parse_arguments(ARG "" "PRODUCT_DIR;RC_FILE;OUTPUT_NAME;UNINSTALLER"
                        "ASSETS;EXTRA_RC_FILES" ${ARGN})
  if(NOT ARG_PRODUCT_DIR)
    message(FATAL_ERROR "add_installer(${name}): PRODUCT_DIR is required")
  endif()
  get_filename_component(product "${ARG_PRODUCT_DIR}" ABSOLUTE)
  set(script "${ARG_RC_FILE}")
  if(NOT script)
    file(GLOB scripts "${product}/*.rc")
    list(LENGTH scripts count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR
              "add_installer(${name}): ${product} needs exactly one .rc file "
              "or an RC_FILE")
    endif()
    set(script "${scripts}")
  elseif(NOT IS_ABSOLUTE "${script}")
    set(script "${product}/${script}")
  endif()

  add_executable(${name})
  target_link_libraries(${name} PRIVATE shell_main)
  installer_add_resources(${name} "${script}" ${ARG_EXTRA_RC_FILES})
  installer_add_program_manifest(${name})
  installer_link_stripped(${name})
  installer_set_warnings(${name})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  endif()

  set(pack_arguments)
  set(link_depends)
  if(ARG_UNINSTALLER)
    set(carried "$<TARGET_FILE:${ARG_UNINSTALLER}>")
    # Debug information serves the developer's own build; carried along it
    # would make every installer and every installation many times larger
    # (and slower to unpack). Debug builds keep it for their stack traces.
    if(CMAKE_STRIP AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      set(carried "${CMAKE_CURRENT_BINARY_DIR}/${name}_Uninstaller.exe")
      add_custom_command(OUTPUT "${carried}"
        COMMAND "${CMAKE_STRIP}" --strip-debug -o "${carried}"
                "$<TARGET_FILE:${ARG_UNINSTALLER}>"
        DEPENDS ${ARG_UNINSTALLER}
        COMMENT "Leaving the debug information out of ${name}'s uninstaller"
        VERBATIM)
      add_custom_target(${name}_carried_uninstaller DEPENDS "${carried}")
      add_dependencies(${name} ${name}_carried_uninstaller)
    else()
      add_dependencies(${name} ${ARG_UNINSTALLER})
    endif()
    list(APPEND pack_arguments --as Uninstaller.exe "${carried}")
    list(APPEND link_depends "${carried}")
  endif()
  foreach(asset IN LISTS ARG_ASSETS)
    get_filename_component(asset "${asset}" ABSOLUTE BASE_DIR "${product}")
    list(APPEND pack_arguments "${asset}")
    list(APPEND link_depends "${asset}")
  endforeach()
  if(NOT pack_arguments)
    message(FATAL_ERROR
            "add_installer(${name}): an installer needs an UNINSTALLER or "
            "ASSETS to carry")
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${link_depends})
  add_dependencies(${name} pack-assets)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND pack-assets "$<TARGET_FILE:${name}>" ${pack_arguments}
    COMMENT "Packing the asset block of ${name}"
    VERBATIM)
endfunction()
