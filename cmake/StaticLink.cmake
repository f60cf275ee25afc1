# INSTALLER_STATIC: the programs a publisher ships (tools/release/build.sh)
# need nothing on the user's machine beyond the C library. Every other
# library is taken from its .a file; the C library's own (libc, libm,
# libdl, libpthread, librt) stay shared, as a static C library cannot load
# the window system's libraries that SDL opens at run time.

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(Boost_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# pkg-config's private libraries too, less the C library's (added below).
set(PKG_CONFIG_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/pkg-config-static
    CACHE FILEPATH "pkg-config for static linking" FORCE)
add_link_options(-static-libstdc++ -static-libgcc)
# What the programs do not call is left out of them (they are downloaded).
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
set(CMAKE_C_STANDARD_LIBRARIES "-lm -ldl -lpthread -lrt")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lm -ldl -lpthread -lrt")

# libcurl's .a does not name what it was built with.
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY
             INTERFACE_LINK_LIBRARIES OpenSSL::SSL OpenSSL::Crypto)
