/*
 * Decodes a zip local header and a data descriptor from little-endian bytes at fixed offsets, and
 * compares the values they state with an item's real ones.
 */
#include "support/zip_local_header.h"

// The caller must hold kZipLocalHeaderSize bytes; the version, time and date fields are skipped.
bool DecodeZipLocalHeader(const unsigned char* bytes, ZipLocalHeader* header) {
  if (ZipLoad32(bytes) != kZipLocalSignature)
    return false;
  header->flags = ZipLoad16(bytes + 6);
  header->method = ZipLoad16(bytes + 8);
  header->crc = ZipLoad32(bytes + 14);
  header->compressed_size = ZipLoad32(bytes + 18);
  header->uncompressed_size = ZipLoad32(bytes + 22);
  header->name_length = ZipLoad16(bytes + 26);
  header->extra_length = ZipLoad16(bytes + 28);
  return true;
}

bool ZipLocalValuesAgree(const ZipLocalHeader& header,
                         uint32_t crc,
                         uint32_t compressed_size,
                         uint32_t uncompressed_size) {
  // Each value is judged on its own, so a deferred header may give zero for the CRC-32 and real
  // sizes.
  auto agrees = [&header](uint32_t stated, uint32_t real) {
    return stated == real || (header.deferred() && stated == 0);
  };
  return agrees(header.crc, crc) &&
         agrees(header.compressed_size, compressed_size) &&
         agrees(header.uncompressed_size, uncompressed_size);
}

size_t ZipDescriptorLength(const unsigned char* bytes,
                           size_t available,
                           uint32_t crc,
                           uint32_t compressed_size,
                           uint32_t uncompressed_size) {
  auto states = [&](const unsigned char* p) {
    return ZipLoad32(p) == crc && ZipLoad32(p + 4) == compressed_size &&
           ZipLoad32(p + 8) == uncompressed_size;
  };
  // A CRC-32 that happens to equal the signature is read both ways; the
  // form with the signature is the one writers use.
  if (available >= 16 && ZipLoad32(bytes) == kZipDescriptorSignature &&
      states(bytes + 4))
    return 16;
  // Reached when fewer than 16 bytes remain or the signed form does not match; the first word is
  // then read as the CRC-32.
  if (available >= 12 && states(bytes))
    return 12;
  return 0;
}
