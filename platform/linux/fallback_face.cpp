#include "platform/linux/fallback_face.h"

// The assembler copies the face file (INSTALLER_FALLBACK_FACE, found by
// CMake at build time) into read-only data, where no run-time file access
// can miss it.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".hidden installer_fallback_face_begin\n"
    ".globl installer_fallback_face_begin\n"
    "installer_fallback_face_begin:\n"
    ".incbin \"" INSTALLER_FALLBACK_FACE
    "\"\n"
    ".hidden installer_fallback_face_end\n"
    ".globl installer_fallback_face_end\n"
    "installer_fallback_face_end:\n"
    ".popsection\n");

extern "C" const unsigned char installer_fallback_face_begin[];
extern "C" const unsigned char installer_fallback_face_end[];

namespace platform {

FaceBytes FallbackFace() {
  return {installer_fallback_face_begin,
          static_cast<size_t>(installer_fallback_face_end -
                              installer_fallback_face_begin)};
}

}  // namespace platform
