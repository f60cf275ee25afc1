// The dashboard below /admin/, for the publisher only:
//
//   GET  /admin/login          a form asking for the admin token
//   POST /admin/login          form field "token" in the body (a token in
//                              the query is never read): when right, a new
//                              session (kSessionBytes random bytes from the
//                              system's source, kept kSessionSeconds in the
//                              database, so every replica knows it) in a
//                              cookie (HttpOnly; SameSite=Strict;
//                              Path=/admin) and a redirect to /admin/;
//                              otherwise 401 and the form again. Failures
//                              are logged and slowed per client network
//                              (service/login_throttle.h: 429 while it
//                              must wait)
//   POST /admin/logout         deletes the session and clears the cookie
//   GET  /admin/               per topic its releases (version, file, size,
//                              published, index), a chart of failed runs
//                              per day and version over the last
//                              kChartDays days (inline SVG, no script), the
//                              failures grouped by signature (count, first
//                              and last seen; the kDashboardGroups largest)
//                              and the newest uploads with an excerpt of
//                              each (service/log_excerpt.h) and a link to
//   GET  /admin/log?id=N       one log whole, on a page of its own
//   GET  /admin/api/releases   the releases as JSON
//   GET  /admin/api/failures   the kApiGroups largest groups and the newest
//                              uploads as JSON, each "text" an excerpt
//                              ("text_cut" says so); ?limit=N (at
//                              most kMaxApiUploads), ?before=ID for the next
//                              page ("next_before" in the reply, null on the
//                              last); a reply stays under kMaxApiReplyBytes
//   GET  /admin/api/log?id=N   one log's text from byte ?offset=O on, at
//                              most kApiLogBytes of it, with "next_offset"
//
// Every request but the login form needs the session's cookie or
// "Authorization: Bearer TOKEN" (for scripts; compared in constant time).
// Without either, pages redirect to the login form (303) and the API
// answers 401. Uploaded text is escaped on every page, and pages forbid
// scripts (Content-Security-Policy) as a second line of defence.
//
// Threads: any; Handle blocks on the database.
#ifndef SERVICE_ADMIN_PAGES_H_
#define SERVICE_ADMIN_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "service/storage.h"

#include "service/http_exchange.h"
#include "service/login_throttle.h"

inline constexpr int kChartDays = 30;
inline constexpr int64_t kMaxApiUploads = 1000;
inline constexpr size_t kApiGroups = 1000;
inline constexpr size_t kMaxApiReplyBytes = 1024 * 1024;
inline constexpr size_t kApiLogBytes = 512 * 1024;
inline constexpr size_t kSessionBytes = 32;
inline constexpr int64_t kSessionSeconds = 12 * 3600;
inline constexpr int64_t kDashboardUploads = 50;
inline constexpr size_t kDashboardGroups = 200;
inline constexpr char kAdminCookie[] = "release_admin";

// Equal texts, in a time that depends on the length of `expected` only.
bool SameToken(const std::string& given, const std::string& expected);

class AdminPages {
 public:
  // `token` empty: every request is refused. The storage is borrowed.
  // `clock` gives seconds since 1970, `steady_ms` a steady clock's
  // milliseconds; `note` takes lines for the service's log.
  AdminPages(Storage* storage,
             std::string token,
             std::function<int64_t()> clock,
             std::function<int64_t()> steady_ms,
             std::function<void(const std::string&)> note);

  // `network` is the client's (service/client_network.h).
  void Handle(const HttpRequest& request,
              const std::string& network,
              HttpResponse& response);

 private:
  bool Authorized(const HttpRequest& request);
  void Login(const HttpRequest& request,
             const std::string& network,
             HttpResponse& response);
  void Logout(const HttpRequest& request, HttpResponse& response);
  void Dashboard(HttpResponse& response);
  void LogPage(const HttpRequest& request, HttpResponse& response);
  void ReleasesApi(HttpResponse& response);
  void FailuresApi(const HttpRequest& request, HttpResponse& response);
  void LogApi(const HttpRequest& request, HttpResponse& response);

  Storage* storage_;
  std::string token_;
  std::function<int64_t()> clock_;
  std::function<int64_t()> steady_ms_;
  std::function<void(const std::string&)> note_;
  LoginThrottle throttle_;
};

#endif  // SERVICE_ADMIN_PAGES_H_
