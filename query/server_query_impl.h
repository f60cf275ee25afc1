// The transport a ServerQuery drives. A query never touches the network
// itself; it calls these operations in a fixed order per exchange:
// IsConnected, OpenRequest, SendRequest (only after a successful open),
// ReadResponse (only after a successful send), GetLastErrorText (for failure
// messages), IsConnectionFailure (after a failed send) and CloseRequest
// (always, after an open attempt).
//
// A transport belongs to exactly one query and is used by one thread at a
// time: the query's creator, or the detached thread of an asynchronous send
// after the hand-over. Operations block for as long as the network needs.
#ifndef QUERY_SERVER_QUERY_IMPL_H_
#define QUERY_SERVER_QUERY_IMPL_H_

#include <cstddef>
#include <memory>
#include <string>

#include "query/network_failure.h"

class ServerQuery;

class ServerQueryImpl {
 public:
  virtual ~ServerQueryImpl() = default;

  // Chooses plain HTTP (0, port 80) or TLS (1, port 443); -1 means the
  // process default. Must come before Connect; refused while connected.
  virtual void SetSecurity(int security) = 0;
  // Prepares to talk to the configured host. Opens no network traffic: the
  // first traffic is the send. Reports its own failures.
  virtual bool Connect() = 0;
  virtual bool IsConnected() = 0;
  // Drops everything Connect made; always true.
  virtual bool Disconnect() = 0;
  // POST when `post`, else GET, of the owner's request text. Reports nothing.
  virtual bool OpenRequest(bool post) = 0;
  // Sends the opened request; with a body (length above 0) as a form.
  // Reports nothing; GetLastErrorText explains a failure.
  virtual bool SendRequest(const char* body, size_t length) = 0;
  // The whole reply body; always true.
  virtual bool ReadResponse(std::string& out) = 0;
  virtual void CloseRequest() = 0;
  virtual std::string GetLastErrorText() = 0;
  // Whether the last failed send counts as a failed connection.
  virtual bool IsConnectionFailure() = 0;
  // Why the last send failed, for the user; kNone when it did not.
  virtual NetworkFailure LastFailure() = 0;

  // Names the query this transport serves (not owned); an asynchronous send
  // re-points it at the copy that runs on the thread.
  virtual void SetOwner(ServerQuery* owner) = 0;
};

// Makes the transport for a new query. Tests replace it to talk to a fake
// network; null restores the platform's HTTP transport. Set before any
// query exists.
using ServerQueryTransportFactory =
    std::unique_ptr<ServerQueryImpl> (*)(ServerQuery* owner);
void SetServerQueryTransportFactory(ServerQueryTransportFactory factory);
std::unique_ptr<ServerQueryImpl> CreateServerQueryTransport(ServerQuery* owner);

#endif  // QUERY_SERVER_QUERY_IMPL_H_
