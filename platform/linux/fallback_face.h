// A face compiled into the program: DejaVu Sans, from Debian's
// fonts-dejavu-core (its license allows carrying it), for systems where
// fontconfig finds no face at all, so the status line is never empty.
//
// Any thread; the bytes live as long as the program.
#ifndef PLATFORM_LINUX_FALLBACK_FACE_H_
#define PLATFORM_LINUX_FALLBACK_FACE_H_

#include <cstddef>

namespace platform {

struct FaceBytes {
  const unsigned char* data;
  size_t size;
};

// The family name the face reports, for messages.
constexpr char kFallbackFaceFamily[] = "DejaVu Sans";

FaceBytes FallbackFace();

}  // namespace platform

#endif  // PLATFORM_LINUX_FALLBACK_FACE_H_
