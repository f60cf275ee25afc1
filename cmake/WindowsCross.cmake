# What the Windows build (cmake/mingw-w64.cmake) needs before the libraries
# are looked for: static libraries only, Boost as tools/windows/build_deps.sh
# built it (no CMake package files, no automatic linking), and the programs
# that run at build time (the resource compiler and the asset packer) taken
# from a build of this tree for the build machine.
enable_language(RC)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_USE_STATIC_LIBS ON)
add_compile_definitions(BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB
  BOOST_FILESYSTEM_STATIC_LINK CURL_STATICLIB SODIUM_STATIC
  __USE_MINGW_ANSI_STDIO=1)

set(INSTALLER_HOST_BUILD "" CACHE PATH
    "A build of this tree for the build machine, whose rc and pack-assets run here")
if(NOT INSTALLER_HOST_BUILD)
  message(FATAL_ERROR "The Windows build needs INSTALLER_HOST_BUILD "
                      "(tools/windows/build.sh sets it)")
endif()
add_executable(rc IMPORTED GLOBAL)
set_target_properties(rc PROPERTIES
  IMPORTED_LOCATION ${INSTALLER_HOST_BUILD}/tools/rc/rc)
add_executable(pack-assets IMPORTED GLOBAL)
set_target_properties(pack-assets PROPERTIES
  IMPORTED_LOCATION ${INSTALLER_HOST_BUILD}/tools/pack_assets/pack-assets)

# The static libcurl needs the system libraries of its sockets and of
# Schannel after it on the link line.
find_package(CURL REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ws2_32 crypt32 secur32 bcrypt iphlpapi)
