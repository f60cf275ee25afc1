// Loads arbitrary files as pending queries with ServerQuery::LoadQuery,
// then saves what was read and loads it again: the texts must come back
// unchanged, as a replay sends exactly what was saved.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/query_fuzz_transport.h"
#include "query/pending_queries.h"
#include "query/server_query.h"

namespace {

const ScratchFile& Scratch() {
  static const ScratchFile file("pending-fuzz-%%%%-%%%%.ssq");
  return file;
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
  Scratch().Write(data, size);
  ServerQuery loaded;
  if (ServerQuery::LoadQuery(Scratch().path(), &loaded)) {
    CheckReadText(loaded.params);
    CheckReadText(loaded.postData);
    Scratch().Remove();
    Check(ServerQuery::SharedPendingQueries().SaveQuery(
        {loaded.params, loaded.postData}, Scratch().path()));
    ServerQuery again;
    Check(ServerQuery::LoadQuery(Scratch().path(), &again));
    Check(again.params == loaded.params);
    Check(again.postData == loaded.postData);
  }
  Scratch().Remove();
  return 0;
}
