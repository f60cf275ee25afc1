/*
 * Registers one content provider per reply, which the HTTP library calls again and again with the
 * next offset. Each call reads one piece from the body source, writes it, then waits out the time
 * its rate and the shared link schedule give it. Returning false from the provider ends the
 * connection; this is how cut, stall and server stop take effect. All replies of one ReplySender
 * share one LinkSchedule, so the link rate is split among every body that uses it.
 */
#include "tools/devserver/reply_sender.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "tools/devserver/connection_sockets.h"

namespace {

// Bodies go out in pieces of at most this size.
constexpr size_t kPiece = 64 * 1024;

using Clock = std::chrono::steady_clock;

}  // namespace

// The one link's time, handed out piece by piece: a piece sent now may
// only end once every piece before it had its share of the link.
class LinkSchedule {
 public:
  // When a piece of `bytes` just written, at `rate` bytes per second,
  // is through the link.
  Clock::time_point Reserve(size_t bytes, long rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    // free_ is when the last reserved piece ends, and a link idle since then starts from now. At
    // 100000 bytes per second, two 5000-byte pieces reserved together end 50 ms and 100 ms from
    // now.
    free_ = std::max(free_, Clock::now()) +
            std::chrono::microseconds(static_cast<long long>(bytes) *
                                      1000000 / rate);
    return free_;
  }

 private:
  std::mutex mutex_;
  Clock::time_point free_{};
};

ReplySender::ReplySender(const StopSignal* stop)
    : stop_(stop), link_(std::make_shared<LinkSchedule>()) {}

void ReplySender::Send(const httplib::Request& request,
                       httplib::Response& response,
                       std::shared_ptr<BodySource> body,
                       const std::string& type,
                       BodyPace pace) const {
  // Copied into the provider by value, since it runs after Send returns; Hold needs the ports to
  // find the socket.
  const int local_port = request.local_port;
  const int remote_port = request.remote_port;
  const size_t size = body->size();
  response.set_content_provider(
      size, type,
      [this, body, pace, local_port, remote_port](size_t offset, size_t length,
                                                  httplib::DataSink& sink) {
        if (stop_->Stopping())
          return false;
        // Pieces are held to a twentieth of each rate, and at least one byte, so a paced body goes
        // out in steps of about 50 ms. At 100000 bytes per second, a piece is at most 5000 bytes.
        size_t piece = std::min(length, kPiece);
        for (const long rate : {pace.rate, pace.link}) {
          if (rate > 0)
            piece = std::min(piece,
                             static_cast<size_t>(std::max(1L, rate / 20)));
        }
        if (pace.cut >= 0) {
          if (offset >= static_cast<size_t>(pace.cut))
            return false;  // drops the connection mid-body
          // Trimming the piece to end at the cut closes the connection at exactly that offset.
          // With cut 100000, the second piece is 34464 bytes and the call after it stops.
          piece = std::min(piece, static_cast<size_t>(pace.cut) - offset);
        }
        if (pace.stall >= 0) {
          if (offset >= static_cast<size_t>(pace.stall)) {
            // Blocks this worker thread until the client leaves or the server stops.
            Hold(local_port, remote_port);
            return false;
          }
          piece = std::min(piece, static_cast<size_t>(pace.stall) - offset);
        }
        std::vector<char> buffer(piece);
        const size_t got = body->Read(offset, buffer.data(), piece);
        if (got == 0 || !sink.write(buffer.data(), got))
          return false;
        Clock::time_point until = Clock::now();
        if (pace.rate > 0)
          until += std::chrono::microseconds(static_cast<long long>(got) *
                                             1000000 / pace.rate);
        if (pace.link > 0)
          until = std::max(until, link_->Reserve(got, pace.link));
        const Clock::duration wait = until - Clock::now();
        if (wait > Clock::duration::zero())
          return stop_->Wait(
              std::chrono::duration_cast<std::chrono::microseconds>(wait));
        return true;
      });
}

void ReplySender::Hold(int local_port, int remote_port) const {
  const std::vector<int> sockets = ConnectionSockets(local_port, remote_port);
  // Only a single matching socket is watched. With none or several, the loop just waits for the
  // server to stop.
  const int sock = sockets.size() == 1 ? sockets.front() : -1;
  while (!stop_->Stopping()) {
    if (sock >= 0) {
      pollfd watch{sock, POLLIN | POLLRDHUP, 0};
      // Polls in 100 ms steps, so a server stop is noticed within that time.
      const int ready = poll(&watch, 1, 100);
      if (ready > 0 &&
          (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return;
      }
      char byte = 0;
      // Reading zero bytes on a peek means the client closed its side; data that did arrive stays
      // unread.
      if (ready > 0 && recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        return;
      }
      // poll has already waited 100 ms here, so the extra wait is skipped.
      if (ready == 0)
        continue;
    }
    // Unknown socket, or a client that sends more: look again later.
    stop_->Wait(std::chrono::milliseconds(100));
  }
}
