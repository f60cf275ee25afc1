// The dashboard below /admin/, for the publisher only:
//
//   GET  /admin/login          a form asking for the admin token
//   POST /admin/login          form field "token": when right, a cookie
//                              (HttpOnly; SameSite=Strict; Path=/admin) and
//                              a redirect to /admin/; otherwise 401 and the
//                              form again
//   POST /admin/logout         clears the cookie
//   GET  /admin/               per topic its releases (version, file, size,
//                              published, index), a chart of failed runs
//                              per day and version over the last
//                              kChartDays days (inline SVG, no script), the
//                              failures grouped by signature (count, first
//                              and last seen; the kDashboardGroups largest)
//                              and the newest uploads with their text
//   GET  /admin/api/releases   the releases as JSON
//   GET  /admin/api/failures   the groups and the newest uploads (text,
//                              signature, time) as JSON; ?limit=N (at most
//                              kMaxApiUploads)
//
// Every request but the login form needs the token: "Authorization: Bearer
// TOKEN" or the cookie. It is compared in constant time. Without it, pages
// redirect to the login form (303) and the API answers 401. Uploaded text is
// escaped on every page, and pages forbid scripts (Content-Security-Policy)
// as a second line of defence.
//
// Threads: any; the object holds no state beyond its options.
#ifndef SERVICE_ADMIN_PAGES_H_
#define SERVICE_ADMIN_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "service/storage.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

inline constexpr int kChartDays = 30;
inline constexpr int64_t kMaxApiUploads = 1000;
inline constexpr int64_t kDashboardUploads = 50;
inline constexpr size_t kDashboardGroups = 200;
inline constexpr char kAdminCookie[] = "release_admin";

// Equal texts, in a time that depends on the length of `expected` only.
bool SameToken(const std::string& given, const std::string& expected);

class AdminPages {
 public:
  // `token` empty: every request is refused. The storage is borrowed.
  AdminPages(Storage* storage,
             std::string token,
             std::function<int64_t()> clock);

  void Handle(const httplib::Request& request, httplib::Response& response);

 private:
  bool Authorized(const httplib::Request& request) const;
  void Login(const httplib::Request& request, httplib::Response& response);
  void Dashboard(httplib::Response& response);
  void ReleasesApi(httplib::Response& response);
  void FailuresApi(const httplib::Request& request,
                   httplib::Response& response);

  Storage* storage_;
  std::string token_;
  std::function<int64_t()> clock_;
};

#endif  // SERVICE_ADMIN_PAGES_H_
