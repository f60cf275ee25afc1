/*
 * Picks the transport each new query gets: the factory last passed to
 * SetServerQueryTransportFactory when it is non-null, otherwise the built-in one.
 */
#include "query/server_query_impl.h"

#include "query/curl/server_query_curl_impl.h"

namespace {

ServerQueryTransportFactory g_factory = nullptr;

}  // namespace

void SetServerQueryTransportFactory(ServerQueryTransportFactory factory) {
  g_factory = factory;
}

std::unique_ptr<ServerQueryImpl> CreateServerQueryTransport(
    ServerQuery* owner) {
  if (g_factory != nullptr)
    return g_factory(owner);
  return CreateCurlTransport(owner);
}
