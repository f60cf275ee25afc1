// Sends reply bodies piece by piece through the HTTP library's content
// provider, so the rate, cut and stall faults apply to query replies and
// package files alike and a package never sits in memory whole.
#ifndef TOOLS_DEVSERVER_REPLY_SENDER_H_
#define TOOLS_DEVSERVER_REPLY_SENDER_H_

#include <httplib.h>

#include <memory>
#include <string>

#include "tools/devserver/body_source.h"
#include "tools/devserver/stop_signal.h"

// How one body goes out. Offsets count from the first byte of the body.
struct BodyPace {
  long rate = 0;    // bytes per second; 0: as fast as the client takes them
  long cut = -1;    // close the connection at this offset; -1: never
  long stall = -1;  // at this offset send nothing more, holding the
                    // connection until the client goes or the server
                    // stops; -1: never
  long link = 0;    // bytes per second that all bodies paced so share, as
                    // over one link, however many go out at once; 0: none
};

class LinkSchedule;

// Used from the handlers' worker threads; holds on to nothing but `stop`.
class ReplySender {
 public:
  explicit ReplySender(const StopSignal* stop);

  void Send(const httplib::Request& request,
            httplib::Response& response,
            std::shared_ptr<BodySource> body,
            const std::string& type,
            BodyPace pace) const;

 private:
  // Keeps a connection open without sending until its client closes it or
  // the server stops.
  void Hold(int local_port, int remote_port) const;

  const StopSignal* stop_;
  std::shared_ptr<LinkSchedule> link_;
};

#endif  // TOOLS_DEVSERVER_REPLY_SENDER_H_
