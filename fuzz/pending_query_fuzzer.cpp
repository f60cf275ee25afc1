// Loads arbitrary files as pending queries with ServerQuery::LoadQuery,
// then saves what was read and loads it again: the texts must come back
// unchanged, as a replay sends exactly what was saved.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/query_fuzz_transport.h"
#include "query/pending_queries.h"
#include "query/server_query.h"

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

const std::string& ScratchPath() {
  static const std::string path =
      (boost::filesystem::temp_directory_path() /
       boost::filesystem::unique_path("pending-fuzz-%%%%-%%%%.ssq"))
          .string();
  return path;
}

void RemoveScratch() {
  boost::system::error_code ignored;
  boost::filesystem::remove(ScratchPath(), ignored);
}

// A read string stops at NUL and line feed and drops carriage returns.
void CheckReadText(const std::string& text) {
  Check(text.find('\0') == std::string::npos);
  Check(text.find('\n') == std::string::npos);
  Check(text.find('\r') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    SetServerQueryTransportFactory(&MakeFuzzTransport);
    return true;
  }();
  (void)installed;
  {
    std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  ServerQuery loaded;
  if (ServerQuery::LoadQuery(ScratchPath(), &loaded)) {
    CheckReadText(loaded.params);
    CheckReadText(loaded.postData);
    RemoveScratch();
    Check(SaveQuery(&loaded, ScratchPath()));
    ServerQuery again;
    Check(ServerQuery::LoadQuery(ScratchPath(), &again));
    Check(again.params == loaded.params);
    Check(again.postData == loaded.postData);
  }
  RemoveScratch();
  return 0;
}
