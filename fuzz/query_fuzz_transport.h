// A transport for the query fuzzers: no network, and every exchange reads
// back the bytes the fuzzer handed in.
#ifndef FUZZ_QUERY_FUZZ_TRANSPORT_H_
#define FUZZ_QUERY_FUZZ_TRANSPORT_H_

#include <string>

#include "query/server_query.h"
#include "query/server_query_impl.h"

// One reply is shared by every transport the fuzzers create. A fuzzer assigns it before calling
// Send, and each later ReadResponse hands back those bytes unchanged.
inline std::string& FuzzReply() {
  static std::string reply;
  return reply;
}

// Every connection, request and send step reports success, so an exchange always reaches
// ReadResponse and the reply parser.
class FuzzTransport : public ServerQueryImpl {
 public:
  void SetSecurity(int) override {}
  bool Connect() override { return true; }
  bool IsConnected() override { return true; }
  bool Disconnect() override { return true; }
  bool OpenRequest(bool) override { return true; }
  bool SendRequest(const char*, size_t) override { return true; }
  bool ReadResponse(std::string& out) override {
    out = FuzzReply();
    return true;
  }
  void CloseRequest() override {}
  std::string GetLastErrorText() override { return "Win32 Error: [none]"; }
  bool IsConnectionFailure() override { return true; }
  NetworkFailure LastFailure() override { return NetworkFailure(); }
  void SetOwner(ServerQuery*) override {}
};

// Passed to SetServerQueryTransportFactory. It ignores the owning query and gives each query a
// fresh FuzzTransport.
inline std::unique_ptr<ServerQueryImpl> MakeFuzzTransport(ServerQuery*) {
  return std::make_unique<FuzzTransport>();
}

#endif  // FUZZ_QUERY_FUZZ_TRANSPORT_H_
