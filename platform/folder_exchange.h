// Swapping two folders in one step and making a folder's file system
// durable: what an all-or-nothing commit of an installation needs.
//
// Any thread; blocking on the file system; never throws. Failures answer
// false and leave the platform's last error code set.
#ifndef PLATFORM_FOLDER_EXCHANGE_H_
#define PLATFORM_FOLDER_EXCHANGE_H_

#include <string>

namespace platform {

// Exchanges the two existing paths `a` and `b` atomically: afterwards `a`
// names what `b` named and the other way round, and no moment exists in
// which either name is missing. Both must be on the same file system.
// False (nothing changed) when either is missing, they are on different
// file systems, or the file system cannot exchange names at all; the last
// case is told apart by ExchangeUnsupported().
bool ExchangeFolders(const std::string& a, const std::string& b);

// Windows has no exchange: there ExchangeFolders always fails so.
// Whether the last failed ExchangeFolders on this thread failed only because
// the file system (or kernel) offers no exchange; the caller may then fall
// back to two renames.
bool ExchangeUnsupported();

// Writes everything cached for the file system that holds `path` to the
// disk, so that what was written before survives a power loss, not only a
// killed process.
bool SyncFileSystemOf(const std::string& path);

// Bytes an unprivileged user may still write on the file system of `path`;
// -1 when it cannot be read.
long long FreeBytesOf(const std::string& path);
// Files an unprivileged user may still create on the file system of
// `path` (each takes an inode); -1 when it cannot be read or the file
// system does not count them.
long long FreeInodesOf(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_FOLDER_EXCHANGE_H_
