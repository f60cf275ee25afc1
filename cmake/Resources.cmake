# installer_add_resources(target RC_FILE)
# Compiles a resource script with tools/rc and links the resulting resource
# directory into `target`, where platform::FindResource finds it. Files the
# script names are dependencies too, so editing an image rebuilds.
function(installer_add_resources target rc_file)
  get_filename_component(script "${rc_file}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND rc --depfile "${output}.d" -o "${output}" "${script}"
    DEPENDS rc "${script}"
    DEPFILE "${output}.d"
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
  target_link_libraries(${target} PRIVATE platform)
endfunction()
