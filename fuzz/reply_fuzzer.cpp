// Parses arbitrary bytes as a web-service reply, both straight through
// ServerQuery::ProcessResponse and through a whole exchange (marker, data
// and offline checks first), and checks what every parse promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "fuzz/query_fuzz_transport.h"
#include "query/reply_protocol.h"
#include "query/server_query.h"

namespace {

// Every named row is also a row, so no set can hold more maps than `rows`.
void CheckContainers(const ServerQuery& query) {
  size_t named = 0;
  for (const auto& set : query.namedRows) {
    Check(!set.first.empty());
    named += set.second.size();
  }
  Check(named <= query.rows.size());
  for (const auto& value : query.values)
    Check(value.first.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    SetServerQueryTransportFactory(&MakeFuzzTransport);
    return true;
  }();
  (void)installed;
  const std::string reply(reinterpret_cast<const char*>(data), size);

  ServerQuery direct;
  const bool parsed = direct.ProcessResponse(reply, false);
  Check(parsed == direct.succeeded);
  Check(parsed ? direct.errorCode == 0
               : (direct.errorCode == 5 || direct.errorCode == 6));
  Check(parsed || (direct.values.empty() && direct.rows.empty()));
  CheckContainers(direct);
  // A second parse appends rows and keeps the first parse's values.
  const size_t rows = direct.rows.size();
  Check(direct.ProcessResponse(reply, false) == parsed);
  Check(direct.rows.size() == 2 * rows);

  FuzzReply() = reply;
  ServerQuery exchanged;
  exchanged.AddParam("get_package_version");
  const bool sent = exchanged.Send(nullptr, false, false, true, false);
  Check(sent == exchanged.succeeded);
  if (sent) {
    Check(StartsWithReplyMarker(reply));
    Check(exchanged.values == direct.values);
  } else {
    Check(exchanged.errorCode >= 5 && exchanged.errorCode <= 9);
  }
  for (const auto& value : exchanged.values) {
    ParseNumber(value.second.c_str());
    ParseFlag(value.second.c_str());
  }
  return 0;
}
