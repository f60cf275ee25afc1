# Cross-building for 64-bit Windows with Debian's MinGW-w64 tool chain (the
# posix threads variant, whose libstdc++ has std::thread and std::mutex).
# WINDOWS_DEPS_PREFIX names the prefix tools/windows/build_deps.sh made;
# its libraries are found before anything of the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(DEFINED ENV{WINDOWS_DEPS_PREFIX})
  set(WINDOWS_DEPS_PREFIX $ENV{WINDOWS_DEPS_PREFIX} CACHE PATH "")
endif()
# Checks that compile a test project read this file again, in the same
# process: they get the prefix too, so the environment they set is ours.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_PREFIX)
if(WINDOWS_DEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${WINDOWS_DEPS_PREFIX})
  # pkg-config reads only the Windows libraries' files, never the build
  # machine's.
  set(ENV{PKG_CONFIG_LIBDIR}
      "${WINDOWS_DEPS_PREFIX}/lib/pkgconfig:/usr/${triple}/lib/pkgconfig")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL beside the programs: they run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
