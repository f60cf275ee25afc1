/*
 * Serves the admin area of the release service: a sign-in form, an HTML dashboard (releases, a
 * failures-per-day chart, failure groups, newest logs), a whole-log page and three JSON endpoints.
 * Handle routes every request. Login and logout are reachable without credentials; every other
 * path first passes Authorized, through either a Bearer header holding the admin token or a
 * session cookie. Sign-in is throttled per network. A session id is random bytes from libsodium:
 * the cookie carries it in hex, while Storage keeps only its hash. Any Storage failure ends the
 * request with a 503.
 */
#include "service/admin_pages.h"

#include <sodium.h>

#include <map>
#include <set>
#include <sstream>

#include "service/log_excerpt.h"
#include "service/web_text.h"

namespace {

// The policy allows no scripts or outside resources. Only inline styles (kStyle is inlined by
// Page) are permitted, forms may post only to this origin, and no other page may frame these ones.
constexpr char kPageSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'";

// Version colours, assigned in sorted version order and reused cyclically once there are more than
// eight versions.
const char* const kColors[] = {"#4e79a7", "#f28e2b", "#e15759", "#76b7b2",
                               "#59a14f", "#edc948", "#b07aa1", "#ff9da7"};

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "td,th{border:1px solid #ccc;padding:4px 8px;text-align:left;"
    "vertical-align:top}"
    "th{background:#f0f0f0}pre{white-space:pre-wrap;max-height:20em;"
    "overflow:auto;background:#f8f8f8;padding:6px;margin:0}"
    ".count{text-align:right}";

// Only the title is escaped here; `body` is inserted as given, so every caller escapes its own
// untrusted parts.
std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
         EscapeHtml(title) + "</title><style>" + kStyle +
         "</style></head><body>\n" + body + "</body></html>\n";
}

// All HTML replies share these headers; `no-store` keeps dashboard data out of caches.
void SendPage(HttpResponse& response, int status, std::string html) {
  response.status = status;
  response.SetHeader("Content-Security-Policy", kPageSecurity);
  response.SetHeader("Cache-Control", "no-store");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.SetContent(std::move(html), "text/html; charset=utf-8");
}

void SendJson(HttpResponse& response, int status, std::string json) {
  response.status = status;
  response.SetHeader("Cache-Control", "no-store");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.SetContent(std::move(json), "application/json");
}

void DatabaseFailed(HttpResponse& response, const std::string& error) {
  SendJson(response, 503, "{\"error\":" + JsonString(error) + "}\n");
}

// A 303 makes the browser follow with a GET, so reloading after a form post does not resend the
// form. No body is set.
void Redirect(HttpResponse& response, const std::string& location) {
  response.status = 303;
  response.SetHeader("Location", location);
}

// A count from the query: digits only, at most `highest`; `fallback` when
// absent or not a count.
int64_t CountParam(const HttpRequest& request,
                   const std::string& name,
                   int64_t fallback,
                   int64_t highest) {
  const std::string text = request.Param(name);
  // At most 15 digits keeps std::stoll below the int64 range. A sign, a space or any other
  // character gives `fallback`; for example "-5" falls back, and "250" with `highest` 100 gives
  // 100.
  if (text.empty() || text.size() > 15 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return std::min<int64_t>(std::stoll(text), highest);
}

std::string LoginForm(const std::string& note) {
  // The note is escaped and omitted when empty; the form posts the `token` field to /admin/login.
  return Page("Release service: sign in",
              "<h1>Release service</h1>\n" +
                  (note.empty() ? "" : "<p>" + EscapeHtml(note) + "</p>\n") +
                  "<form method=\"post\" action=\"/admin/login\">"
                  "<label>Admin token <input type=\"password\" "
                  "name=\"token\" autofocus></label> "
                  "<button type=\"submit\">Sign in</button></form>\n");
}

// Returns the text after "name=" in the first ';'-separated part that starts with it once its
// leading spaces are removed, or "" when no part does. For example, "a=1; sid=ff" with name "sid"
// gives "ff".
std::string CookieValue(const HttpRequest& request, const std::string& name) {
  const std::string header = request.Header("Cookie");
  std::istringstream parts(header);
  std::string part;
  while (std::getline(parts, part, ';')) {
    const size_t start = part.find_first_not_of(' ');
    if (start == std::string::npos)
      continue;
    part = part.substr(start);
    if (part.compare(0, name.size() + 1, name + "=") == 0)
      return part.substr(name.size() + 1);
  }
  return "";
}

// Two lower-case hex digits per byte, high nibble first, so the output is twice the input length.
std::string ToHex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// Only lower-case digits are accepted, which matches ToHex. Odd length or any other character
// gives false, possibly after part of `bytes` was written. "" gives true with empty bytes, so
// callers check the size themselves.
bool FromHex(const std::string& text, std::string* bytes) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  if (text.size() % 2 != 0)
    return false;
  bytes->clear();
  for (size_t at = 0; at < text.size(); at += 2) {
    const int high = digit(text[at]);
    const int low = digit(text[at + 1]);
    if (high < 0 || low < 0)
      return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// The database keeps a hash of the session id (as text, which both
// databases store), so its rows do not open the dashboard to whoever
// reads them.
std::string SessionKey(const std::string& id) {
  // An unkeyed 32-byte generic hash from libsodium, turned into 64 hex characters for storage.
  unsigned char hash[32];
  crypto_generichash(hash, sizeof(hash),
                     reinterpret_cast<const unsigned char*>(id.data()),
                     id.size(), nullptr, 0);
  return ToHex(std::string(reinterpret_cast<const char*>(hash), sizeof(hash)));
}

// A heading and table open whenever the topic differs from the previous release's. A topic that
// comes back after another therefore gets a second table. html.empty() makes the first release
// open a table even when its topic is "".
std::string ReleasesHtml(const std::vector<Release>& releases) {
  if (releases.empty())
    return "<h2>Releases</h2>\n<p>No release yet.</p>\n";
  std::string html;
  std::string topic;
  for (const Release& release : releases) {
    if (release.topic != topic || html.empty()) {
      if (!html.empty())
        html += "</table>\n";
      topic = release.topic;
      html += "<h2>Releases of " + EscapeHtml(topic) +
              "</h2>\n<table><tr><th>version</th><th>file</th><th>size</th>"
              "<th>published</th><th>index</th></tr>\n";
    }
    html += "<tr><td>" + std::to_string(release.version) + "</td><td>" +
            EscapeHtml(release.file) + "</td><td class=\"count\">" +
            std::to_string(release.size) + "</td><td>" +
            UtcText(release.published) + "</td><td>" +
            (release.has_index ? "yes" : "no") + "</td></tr>\n";
  }
  return html + "</table>\n";
}

// Failed runs per day as stacked bars, one colour per version.
std::string ChartSvg(const std::vector<DailyFailures>& days,
                     int64_t first_day) {
  std::map<int64_t, std::map<std::string, int64_t>> counts;
  std::set<std::string> versions;
  // Starting at 1 keeps the divisions below defined when no day has failures.
  int64_t highest = 1;
  for (const DailyFailures& entry : days) {
    counts[entry.day][entry.version] += entry.count;
    versions.insert(entry.version);
  }
  // `highest` becomes the largest total of any one day, so that day's bar fills kHeight exactly.
  for (const auto& day : counts) {
    int64_t total = 0;
    for (const auto& version : day.second)
      total += version.second;
    highest = std::max(highest, total);
  }
  std::map<std::string, const char*> color;
  size_t next = 0;
  for (const std::string& version : versions)
    color[version] = kColors[next++ % (sizeof(kColors) / sizeof(kColors[0]))];
  constexpr int kLeft = 40, kTop = 10, kBar = 20, kHeight = 160;
  // 40 px for the axis label, 20 px per day and 10 px of margin.
  const int width = kLeft + kChartDays * kBar + 10;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" +
                    std::to_string(kTop + kHeight + 40) +
                    "\" role=\"img\" aria-label=\"failed runs per day\">\n";
  svg += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" +
         std::to_string(kTop + kHeight) + "\" x2=\"" + std::to_string(width) +
         "\" y2=\"" + std::to_string(kTop + kHeight) +
         "\" stroke=\"#888\"/>\n<text x=\"0\" y=\"" +
         std::to_string(kTop + 10) + "\" font-size=\"11\">" +
         std::to_string(highest) + "</text>\n";
  // One slot per day of the window, empty days included. Counts for days outside the window are
  // never drawn.
  for (int at = 0; at < kChartDays; ++at) {
    const int64_t day = first_day + at;
    const int x = kLeft + at * kBar;
    int64_t stacked = 0;
    auto found = counts.find(day);
    if (found != counts.end()) {
      for (const auto& version : found->second) {
        // Heights are scaled with integer division on cumulative sums, so rounding does not build
        // up. For example, with highest 8 and a day with versions a=3 and b=5: a spans 0 to 60 px,
        // and b spans 60 to 160 px, a height of 100.
        const int64_t top = (stacked + version.second) * kHeight / highest;
        const int64_t bottom = stacked * kHeight / highest;
        svg += "<rect x=\"" + std::to_string(x + 2) + "\" y=\"" +
               std::to_string(kTop + kHeight - top) + "\" width=\"" +
               std::to_string(kBar - 4) + "\" height=\"" +
               std::to_string(top - bottom) + "\" fill=\"" +
               color[version.first] + "\"><title>" + DayText(day) +
               ", version " +
               EscapeHtml(version.first.empty() ? "unknown" : version.first) +
               ": " + std::to_string(version.second) + "</title></rect>\n";
        stacked += version.second;
      }
    }
    // Only every fifth slot gets a date label, keeping the labels from overlapping.
    if (at % 5 == 0) {
      svg += "<text x=\"" + std::to_string(x) + "\" y=\"" +
             std::to_string(kTop + kHeight + 14) + "\" font-size=\"10\">" +
             DayText(day).substr(5) + "</text>\n";
    }
  }
  int legend = kLeft;
  for (const std::string& version : versions) {
    const int y = kTop + kHeight + 24;
    svg += "<rect x=\"" + std::to_string(legend) + "\" y=\"" +
           std::to_string(y) + "\" width=\"10\" height=\"10\" fill=\"" +
           color[version] + "\"/><text x=\"" + std::to_string(legend + 14) +
           "\" y=\"" + std::to_string(y + 9) + "\" font-size=\"11\">version " +
           EscapeHtml(version.empty() ? "unknown" : version) + "</text>\n";
    // Legend entries sit on one row, 110 px apart.
    legend += 110;
  }
  return svg + "</svg>\n";
}

std::string GroupsHtml(const std::vector<FailureGroup>& groups) {
  std::string html =
      "<h2>Failures by first error</h2>\n<table id=\"failures\"><tr>"
      "<th>signature</th><th>count</th><th>first seen</th><th>last "
      "seen</th></tr>\n";
  // Anyone may upload, so the number of signatures is the uploaders' to
  // choose: the page shows the largest groups only.
  const size_t shown = std::min(groups.size(), kDashboardGroups);
  for (size_t at = 0; at < shown; ++at) {
    const FailureGroup& group = groups[at];
    html += "<tr><td class=\"signature\">" + EscapeHtml(group.signature) +
            "</td><td class=\"count\">" + std::to_string(group.count) +
            "</td><td>" + UtcText(group.first_seen) + "</td><td>" +
            UtcText(group.last_seen) + "</td></tr>\n";
  }
  html += "</table>\n";
  // Tells the reader how many groups were cut off by the cap above.
  if (shown < groups.size()) {
    html += "<p>" + std::to_string(groups.size() - shown) +
            " smaller groups are not shown (/admin/api/failures lists the " +
            std::to_string(kApiGroups) + " largest).</p>\n";
  }
  return html;
}

std::string ExcerptHtml(const LogUpload& upload) {
  const LogExcerpt excerpt = MakeLogExcerpt(upload);
  std::string html = "<pre>" + EscapeHtml(excerpt.first) + "</pre>";
  // A cut log shows its first and last lines with a vertical ellipsis between them.
  if (!excerpt.whole) {
    html += "<p class=\"cut\">&#8942;</p><pre>" + EscapeHtml(excerpt.last) +
            "</pre>";
  }
  return html;
}

std::string UploadsHtml(const std::vector<LogUpload>& uploads) {
  std::string html =
      "<h2>Newest logs</h2>\n<table id=\"logs\"><tr><th>time</th>"
      "<th>network</th><th>product</th><th>version</th><th>signature</th>"
      "<th>log (first and last lines)</th></tr>\n";
  for (const LogUpload& upload : uploads) {
    const std::string id = std::to_string(upload.id);
    html +=
        "<tr><td>" + UtcText(upload.time) + "</td><td>" +
        EscapeHtml(upload.address) + "</td><td>" + EscapeHtml(upload.product) +
        "</td><td>" + EscapeHtml(upload.version) + "</td><td>" +
        EscapeHtml(upload.signature) + "</td><td>" + ExcerptHtml(upload) +
        "<a class=\"whole\" href=\"/admin/log?id=" + id + "\">the whole log (" +
        std::to_string(upload.size) + " bytes)</a></td></tr>\n";
  }
  return html + "</table>\n";
}

// `text` joins the two excerpts with a "[...]" line when the log was cut; `text_cut` says which
// case applies.
std::string UploadJson(const LogUpload& upload) {
  const LogExcerpt excerpt = MakeLogExcerpt(upload);
  return "{\"id\":" + std::to_string(upload.id) +
         ",\"time\":" + std::to_string(upload.time) +
         ",\"network\":" + JsonString(upload.address) +
         ",\"size\":" + std::to_string(upload.size) +
         ",\"destination\":" + JsonString(upload.destination) +
         ",\"product\":" + JsonString(upload.product) +
         ",\"version\":" + JsonString(upload.version) +
         ",\"signature\":" + JsonString(upload.signature) + ",\"text\":" +
         JsonString(excerpt.whole
                        ? excerpt.first
                        : excerpt.first + "\n[...]\n" + excerpt.last) +
         ",\"text_cut\":" + (excerpt.whole ? "false" : "true") + "}";
}

std::string GroupJson(const FailureGroup& group) {
  return "{\"signature\":" + JsonString(group.signature) +
         ",\"count\":" + std::to_string(group.count) +
         ",\"first_seen\":" + std::to_string(group.first_seen) +
         ",\"last_seen\":" + std::to_string(group.last_seen) + "}";
}

std::string ReleaseJson(const Release& release) {
  return "{\"topic\":" + JsonString(release.topic) +
         ",\"version\":" + std::to_string(release.version) +
         ",\"file\":" + JsonString(release.file) +
         ",\"size\":" + std::to_string(release.size) +
         ",\"published\":" + std::to_string(release.published) +
         ",\"has_index\":" + (release.has_index ? "true" : "false") + "}";
}

}  // namespace

bool SameToken(const std::string& given, const std::string& expected) {
  // Different lengths make the result false from the start. The loop always runs over the full
  // expected length, reading missing `given` bytes as 0, so its work does not depend on where the
  // first difference is. Two empty strings compare equal, which is why callers refuse an empty
  // `token_` first.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t at = 0; at < expected.size(); ++at) {
    const char other = at < given.size() ? given[at] : 0;
    difference |= static_cast<unsigned char>(expected[at] ^ other);
  }
  return difference == 0;
}

AdminPages::AdminPages(Storage* storage,
                       std::string token,
                       std::function<int64_t()> clock,
                       std::function<int64_t()> steady_ms,
                       std::function<void(const std::string&)> note)
    : storage_(storage),
      token_(std::move(token)),
      clock_(std::move(clock)),
      steady_ms_(std::move(steady_ms)),
      note_(std::move(note)) {
  if (sodium_init() < 0)
    token_.clear();  // no random source: nobody signs in
}

bool AdminPages::Authorized(const HttpRequest& request) {
  if (token_.empty())
    return false;
  const std::string bearer = "Bearer ";
  const std::string header = request.Header("Authorization");
  // A "Bearer " header is decisive: with a wrong token the cookie is not consulted at all.
  if (header.compare(0, bearer.size(), bearer) == 0)
    return SameToken(header.substr(bearer.size()), token_);
  std::string id;
  // Only a cookie that decodes to exactly kSessionBytes reaches the database; anything else fails
  // without a query.
  if (!FromHex(CookieValue(request, kAdminCookie), &id) ||
      id.size() != kSessionBytes) {
    return false;
  }
  bool valid = false;
  std::string error;
  if (!storage_->SessionValid(SessionKey(id), clock_(), &valid, &error)) {
    note_("cannot read the sessions: " + error);
    // A storage failure is logged and counts as not signed in, rather than failing the request.
    return false;
  }
  return valid;
}

void AdminPages::Handle(const HttpRequest& request,
                        const std::string& network,
                        HttpResponse& response) {
  const std::string& path = request.path;
  // Sign-in is routed before the authorization check so that it stays reachable. Sign-out accepts
  // only POST; a GET of /admin/logout goes through authorization and then gets a 404.
  if (path == "/admin/login")
    return Login(request, network, response);
  if (path == "/admin/logout" && request.method == "POST")
    return Logout(request, response);
  const bool api = path.compare(0, 11, "/admin/api/") == 0;
  if (!Authorized(request)) {
    // Pages send the browser to the sign-in form; API clients get a 401 with a Bearer challenge
    // instead.
    if (!api)
      return Redirect(response, "/admin/login");
    response.SetHeader("WWW-Authenticate", "Bearer");
    return SendJson(response, 401, "{\"error\":\"admin token needed\"}\n");
  }
  // Every other admin path is read-only, so any authorized POST is refused.
  if (request.method == "POST") {
    SendPage(response, 405, Page("Not allowed", "<p>Not allowed.</p>\n"));
  } else if (path == "/admin" || path == "/admin/") {
    Dashboard(response);
  } else if (path == "/admin/log") {
    LogPage(request, response);
  } else if (path == "/admin/api/releases") {
    ReleasesApi(response);
  } else if (path == "/admin/api/failures") {
    FailuresApi(request, response);
  } else if (path == "/admin/api/log") {
    LogApi(request, response);
  } else {
    SendPage(response, 404, Page("Not found", "<p>No such page.</p>\n"));
  }
}

void AdminPages::Login(const HttpRequest& request,
                       const std::string& network,
                       HttpResponse& response) {
  if (request.method != "POST")
    return SendPage(response, 200, LoginForm(""));
  const int64_t now_ms = steady_ms_();
  // The throttle is checked before the token is even read, so a blocked network cannot test
  // tokens. The wait is rounded up to whole seconds, so 1500 ms becomes 2 s.
  const int64_t wait_ms = throttle_.WaitMs(network, now_ms);
  if (wait_ms > 0) {
    const int64_t seconds = (wait_ms + 999) / 1000;
    response.SetHeader("Retry-After", std::to_string(seconds));
    return SendPage(response, 429,
                    LoginForm("Too many failed sign-ins from your network; "
                              "try again in " +
                              std::to_string(seconds) + " s."));
  }
  // The body only: a token in the query string would end up in logs and
  // browser histories.
  std::string given;
  for (const auto& field : ParseFormFields(request.body)) {
    if (field.first == "token")
      given = field.second;
  }
  // Each wrong token counts against the network and is logged with that network's recent failure
  // count.
  if (token_.empty() || !SameToken(given, token_)) {
    const int failures = throttle_.Failed(network, now_ms);
    note_("failed admin sign-in from " + network + " (" +
          std::to_string(failures) + " in the last minute)");
    return SendPage(response, 401,
                    LoginForm("That token is not the admin token."));
  }
  // A correct token clears the network's failure record.
  throttle_.Succeeded(network);
  // The cookie carries the raw random id in hex, and Storage gets only its hash. The stored expiry
  // matches the cookie's Max-Age, and Path=/admin keeps the cookie off other paths.
  std::string id(kSessionBytes, '\0');
  randombytes_buf(&id[0], id.size());
  std::string error;
  const int64_t now = clock_();
  if (!storage_->AddSession(SessionKey(id), now + kSessionSeconds, now,
                            &error)) {
    note_("cannot store a session: " + error);
    return SendPage(response, 503,
                    LoginForm("The database cannot be written; try again."));
  }
  response.SetHeader("Set-Cookie",
                     std::string(kAdminCookie) + "=" + ToHex(id) +
                         "; Max-Age=" + std::to_string(kSessionSeconds) +
                         "; HttpOnly; SameSite=Strict; "
                         "Path=/admin");
  Redirect(response, "/admin/");
}

void AdminPages::Logout(const HttpRequest& request, HttpResponse& response) {
  std::string id;
  std::string error;
  // A missing or malformed cookie still clears the cookie and redirects. Only a failed delete
  // keeps the cookie and answers 503, so the user can retry the sign-out.
  if (FromHex(CookieValue(request, kAdminCookie), &id) && !id.empty() &&
      !storage_->DeleteSession(SessionKey(id), &error)) {
    note_("cannot delete a session: " + error);
    return SendPage(response, 503,
                    Page("Release service",
                         "<p>Signing out failed: the database cannot be "
                         "written. Try again.</p>\n"));
  }
  response.SetHeader("Set-Cookie", std::string(kAdminCookie) +
                                       "=; Max-Age=0; HttpOnly; "
                                       "SameSite=Strict; Path=/admin");
  Redirect(response, "/admin/login");
}

void AdminPages::Dashboard(HttpResponse& response) {
  std::string error;
  std::vector<Release> releases;
  std::vector<FailureGroup> groups;
  std::vector<DailyFailures> days;
  std::vector<LogUpload> uploads;
  // Days count whole UTC days since the epoch. The window ends today and spans kChartDays days;
  // for example, with today 20000 and 30 chart days, first_day is 19971.
  const int64_t today = clock_() / 86400;
  const int64_t first_day = today - kChartDays + 1;
  // The calls short-circuit, so `error` holds the first failure's text.
  if (!storage_->ListReleases("", &releases, &error) ||
      !storage_->FailureGroups(&groups, &error) ||
      !storage_->FailuresPerDay(first_day * 86400, &days, &error) ||
      !storage_->UploadExcerpts(kDashboardUploads, 0, &uploads, &error)) {
    SendPage(response, 503,
             Page("Release service", "<p>The database cannot be read: " +
                                         EscapeHtml(error) + "</p>\n"));
    return;
  }
  std::string body =
      "<h1>Release service</h1>\n<form method=\"post\" "
      "action=\"/admin/logout\"><button type=\"submit\">Sign "
      "out</button></form>\n" +
      ReleasesHtml(releases) + "<h2>Failed runs per day (UTC), last " +
      std::to_string(kChartDays) + " days</h2>\n" + ChartSvg(days, first_day) +
      GroupsHtml(groups) + UploadsHtml(uploads);
  SendPage(response, 200, Page("Release service", body));
}

void AdminPages::LogPage(const HttpRequest& request, HttpResponse& response) {
  LogUpload upload;
  bool found = false;
  std::string error;
  // A missing or non-numeric id becomes 0 and is looked up like any other id.
  const int64_t id = CountParam(request, "id", 0, INT64_MAX);
  if (!storage_->UploadById(id, &upload, &found, &error)) {
    return SendPage(response, 503,
                    Page("Release service", "<p>The database cannot be read: " +
                                                EscapeHtml(error) + "</p>\n"));
  }
  if (!found)
    return SendPage(response, 404, Page("Not found", "<p>No such log.</p>\n"));
  // The whole stored log is escaped into the page, not just an excerpt.
  const std::string body =
      "<p><a href=\"/admin/\">Dashboard</a></p>\n<h1>Log " +
      std::to_string(upload.id) + "</h1>\n<table><tr><th>time</th><td>" +
      UtcText(upload.time) + "</td></tr><tr><th>network</th><td>" +
      EscapeHtml(upload.address) + "</td></tr><tr><th>product</th><td>" +
      EscapeHtml(upload.product) + "</td></tr><tr><th>version</th><td>" +
      EscapeHtml(upload.version) + "</td></tr><tr><th>signature</th><td>" +
      EscapeHtml(upload.signature) + "</td></tr><tr><th>destination</th><td>" +
      EscapeHtml(upload.destination) + "</td></tr><tr><th>size</th><td>" +
      std::to_string(upload.size) +
      " bytes</td></tr></table>\n<pre id=\"log\" class=\"whole\">" +
      EscapeHtml(upload.text) + "</pre>\n";
  SendPage(
      response, 200,
      Page("Log " + std::to_string(upload.id) + " - Release service", body));
}

void AdminPages::ReleasesApi(HttpResponse& response) {
  std::string error;
  std::vector<Release> releases;
  if (!storage_->ListReleases("", &releases, &error))
    return DatabaseFailed(response, error);
  std::string json = "{\"releases\":[";
  for (size_t at = 0; at < releases.size(); ++at)
    json += (at ? "," : "") + ReleaseJson(releases[at]);
  SendJson(response, 200, json + "]}\n");
}

void AdminPages::FailuresApi(const HttpRequest& request,
                             HttpResponse& response) {
  // `limit` defaults to 100 and is capped at kMaxApiUploads; `before` defaults to 0. Both go to
  // Storage unchanged.
  const int64_t limit = CountParam(request, "limit", 100, kMaxApiUploads);
  const int64_t before = CountParam(request, "before", 0, INT64_MAX);
  std::string error;
  std::vector<FailureGroup> groups;
  std::vector<LogUpload> uploads;
  // One more than asked tells whether a next page exists.
  if (!storage_->FailureGroups(&groups, &error) ||
      !storage_->UploadExcerpts(limit + 1, before, &uploads, &error)) {
    return DatabaseFailed(response, error);
  }
  std::string json = "{\"groups\":[";
  const size_t shown = std::min(groups.size(), kApiGroups);
  for (size_t at = 0; at < shown; ++at)
    json += (at ? "," : "") + GroupJson(groups[at]);
  json +=
      "],\"groups_total\":" + std::to_string(groups.size()) + ",\"uploads\":[";
  // An upload's entry holds excerpts only, so a page passes the cap only
  // by many entries; the page then ends early.
  size_t listed = 0;
  // The first entry is always added, so every page makes progress. A later entry that would take
  // the reply past kMaxApiReplyBytes (64 bytes left for the closing text) ends the page early.
  while (listed < uploads.size() && static_cast<int64_t>(listed) < limit) {
    std::string entry = UploadJson(uploads[listed]);
    if (listed > 0 && json.size() + entry.size() + 64 > kMaxApiReplyBytes)
      break;
    json += (listed ? "," : "") + entry;
    ++listed;
  }
  // There is more when the extra row was fetched or the byte cap stopped the loop. `next_before`
  // is the last listed upload's id, for use as `before` on the next call; it is null when nothing
  // was listed.
  const bool more = listed < uploads.size();
  json += "],\"next_before\":" + (more && listed > 0
                                      ? std::to_string(uploads[listed - 1].id)
                                      : std::string("null"));
  SendJson(response, 200, json + "}\n");
}

void AdminPages::LogApi(const HttpRequest& request, HttpResponse& response) {
  LogUpload upload;
  bool found = false;
  std::string error;
  const int64_t id = CountParam(request, "id", 0, INT64_MAX);
  if (!storage_->UploadById(id, &upload, &found, &error))
    return DatabaseFailed(response, error);
  if (!found)
    return SendJson(response, 404, "{\"error\":\"no such log\"}\n");
  // The offset is capped at the text size, so a larger one yields an empty piece with a null
  // `next_offset`.
  size_t offset = static_cast<size_t>(CountParam(
      request, "offset", 0, static_cast<int64_t>(upload.text.size())));
  // Offsets given back by this API fall between characters; another is
  // moved to the next character.
  while (offset < upload.text.size() &&
         (static_cast<unsigned char>(upload.text[offset]) & 0xc0) == 0x80) {
    ++offset;
  }
  // Reads up to 4 bytes past the limit and lets Utf8Prefix trim the piece to kApiLogBytes. The
  // next offset is where this piece ends, and it is null once the text is used up.
  const std::string piece =
      Utf8Prefix(upload.text.substr(offset, kApiLogBytes + 4), kApiLogBytes);
  const size_t next = offset + piece.size();
  SendJson(response, 200,
           "{\"id\":" + std::to_string(upload.id) +
               ",\"size\":" + std::to_string(upload.text.size()) +
               ",\"offset\":" + std::to_string(offset) +
               ",\"text\":" + JsonString(piece) + ",\"next_offset\":" +
               (next < upload.text.size() ? std::to_string(next)
                                          : std::string("null")) +
               "}\n");
}
