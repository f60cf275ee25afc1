// What `release-service add` takes: a folder as the publisher's tool
// writes it, read and checked before anything reaches the store.
//
// The folder holds exactly one package ("NAME.zip"), its signature
// "NAME.zip.minisig", and optionally a signed item index: one "*.index"
// file with its ".minisig" beside it (both or neither). Other files are
// left alone. Checked (a refusal names the first check that failed):
//   - the package's name is a plain file name the installer accepts;
//   - each signature parses, and its trusted comment carries the tokens
//     "file:<its file's name>" and "version:<N>" (N as the installer reads
//     a version: digits, no sign, no leading zero, at most INT32_MAX);
//   - the index's signature names the same version as the package's.
// The signatures themselves are checked by the installer against the
// publisher's key; the service has no key and does not need one.
//
// AddToStore copies the files into STORE/TOPIC/VERSION/ (each through a
// hidden temporary name and a rename, so the service never serves half a
// file) and records the release. A version the store holds already
// (`replace`) is copied into a new folder beside the old files,
// STORE/TOPIC/VERSION/rN/, and only once every file is in place is the
// release switched to it, in one transaction: a client is offered either
// the old files or the new, never a mix, and a run killed at any step
// leaves the old release offered. The copy before the one replaced is
// removed then. The storage refuses a version not higher than the topic's
// latest unless `replace`; the check runs before the copy too, so a
// refused release changes no file.
//
// Runs on the calling thread; blocks on the file system and the database.
#ifndef SERVICE_PUBLISHED_RELEASE_H_
#define SERVICE_PUBLISHED_RELEASE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "service/storage.h"

struct PublishedRelease {
  std::string folder;
  std::string package;  // file names inside the folder
  std::string index;    // empty without an index
  int64_t version = 0;
  int64_t size = 0;  // of the package
};

// A topic the service accepts: 1 to 100 of A-Z, a-z, 0-9, '.', '_', '-',
// not "." or "..".
bool IsTopicName(const std::string& topic);

bool ReadPublishedRelease(const std::string& folder,
                          PublishedRelease* release,
                          std::string* error);

// `now` is the publication time recorded (seconds since 1970).
bool AddToStore(const PublishedRelease& published,
                const std::string& store,
                const std::string& topic,
                bool replace,
                int64_t now,
                Storage* storage,
                std::string* error);

#endif  // SERVICE_PUBLISHED_RELEASE_H_
