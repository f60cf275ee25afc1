#include "service/admin_pages.h"

#include <httplib.h>

#include <map>
#include <set>
#include <sstream>

#include "service/web_text.h"

namespace {

constexpr char kPageSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'";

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

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
         EscapeHtml(title) + "</title><style>" + kStyle +
         "</style></head><body>\n" + body + "</body></html>\n";
}

void SendPage(httplib::Response& response, int status, std::string html) {
  response.status = status;
  response.set_header("Content-Security-Policy", kPageSecurity);
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(std::move(html), "text/html; charset=utf-8");
}

void SendJson(httplib::Response& response, std::string json) {
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(std::move(json), "application/json");
}

std::string LoginForm(const std::string& note) {
  return Page("Release service: sign in",
              "<h1>Release service</h1>\n" +
                  (note.empty() ? "" : "<p>" + EscapeHtml(note) + "</p>\n") +
                  "<form method=\"post\" action=\"/admin/login\">"
                  "<label>Admin token <input type=\"password\" "
                  "name=\"token\" autofocus></label> "
                  "<button type=\"submit\">Sign in</button></form>\n");
}

std::string CookieValue(const httplib::Request& request,
                        const std::string& name) {
  const std::string header = request.get_header_value("Cookie");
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
  int64_t highest = 1;
  for (const DailyFailures& entry : days) {
    counts[entry.day][entry.version] += entry.count;
    versions.insert(entry.version);
  }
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
  for (int at = 0; at < kChartDays; ++at) {
    const int64_t day = first_day + at;
    const int x = kLeft + at * kBar;
    int64_t stacked = 0;
    auto found = counts.find(day);
    if (found != counts.end()) {
      for (const auto& version : found->second) {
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
  if (shown < groups.size()) {
    html += "<p>" + std::to_string(groups.size() - shown) +
            " smaller groups are not shown (all are in "
            "/admin/api/failures).</p>\n";
  }
  return html;
}

std::string UploadsHtml(const std::vector<LogUpload>& uploads) {
  std::string html =
      "<h2>Newest logs</h2>\n<table><tr><th>time</th><th>network</th>"
      "<th>product</th><th>version</th><th>signature</th><th>log</th></tr>\n";
  for (const LogUpload& upload : uploads) {
    html += "<tr><td>" + UtcText(upload.time) + "</td><td>" +
            EscapeHtml(upload.address) + "</td><td>" +
            EscapeHtml(upload.product) + "</td><td>" +
            EscapeHtml(upload.version) + "</td><td>" +
            EscapeHtml(upload.signature) + "</td><td><details><summary>" +
            std::to_string(upload.size) + " bytes</summary><pre>" +
            EscapeHtml(upload.text) + "</pre></details></td></tr>\n";
  }
  return html + "</table>\n";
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
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t at = 0; at < expected.size(); ++at) {
    const char other = at < given.size() ? given[at] : 0;
    difference |= static_cast<unsigned char>(expected[at] ^ other);
  }
  return difference == 0;
}

AdminPages::AdminPages(Storage* storage,
                       std::string token,
                       std::function<int64_t()> clock)
    : storage_(storage), token_(std::move(token)), clock_(std::move(clock)) {}

bool AdminPages::Authorized(const httplib::Request& request) const {
  if (token_.empty())
    return false;
  const std::string bearer = "Bearer ";
  const std::string header = request.get_header_value("Authorization");
  if (header.compare(0, bearer.size(), bearer) == 0)
    return SameToken(header.substr(bearer.size()), token_);
  std::string cookie;
  return FromHex(CookieValue(request, kAdminCookie), &cookie) &&
         !cookie.empty() && SameToken(cookie, token_);
}

void AdminPages::Handle(const httplib::Request& request,
                        httplib::Response& response) {
  const std::string& path = request.path;
  if (path == "/admin/login") {
    Login(request, response);
    return;
  }
  if (path == "/admin/logout" && request.method == "POST") {
    response.set_header("Set-Cookie", std::string(kAdminCookie) +
                                          "=; Max-Age=0; HttpOnly; "
                                          "SameSite=Strict; Path=/admin");
    response.status = 303;
    response.set_header("Location", "/admin/login");
    return;
  }
  const bool api = path.compare(0, 11, "/admin/api/") == 0;
  if (!Authorized(request)) {
    if (api) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Bearer");
      response.set_content("{\"error\":\"admin token needed\"}\n",
                           "application/json");
    } else {
      response.status = 303;
      response.set_header("Location", "/admin/login");
    }
    return;
  }
  if (path == "/admin" || path == "/admin/") {
    Dashboard(response);
  } else if (path == "/admin/api/releases") {
    ReleasesApi(response);
  } else if (path == "/admin/api/failures") {
    FailuresApi(request, response);
  } else {
    SendPage(response, 404, Page("Not found", "<p>No such page.</p>\n"));
  }
}

void AdminPages::Login(const httplib::Request& request,
                       httplib::Response& response) {
  if (request.method != "POST") {
    SendPage(response, 200, LoginForm(""));
    return;
  }
  std::string given;
  if (request.has_param("token"))
    given = request.get_param_value("token");
  if (token_.empty() || !SameToken(given, token_)) {
    SendPage(response, 401, LoginForm("That token is not the admin token."));
    return;
  }
  // The cookie holds the token itself (there is no session to keep, and
  // every replica behind the proxy accepts it), in hexadecimal: a token may
  // hold bytes a cookie cannot, and the HTTP library percent-decodes header
  // values on arrival, so a percent-encoded one would not survive.
  const std::string value = ToHex(token_);
  response.set_header("Set-Cookie", std::string(kAdminCookie) + "=" + value +
                                        "; HttpOnly; SameSite=Strict; "
                                        "Path=/admin");
  response.status = 303;
  response.set_header("Location", "/admin/");
}

void AdminPages::Dashboard(httplib::Response& response) {
  std::string error;
  std::vector<Release> releases;
  std::vector<FailureGroup> groups;
  std::vector<DailyFailures> days;
  std::vector<LogUpload> uploads;
  const int64_t today = clock_() / 86400;
  const int64_t first_day = today - kChartDays + 1;
  if (!storage_->ListReleases("", &releases, &error) ||
      !storage_->FailureGroups(&groups, &error) ||
      !storage_->FailuresPerDay(first_day * 86400, &days, &error) ||
      !storage_->RecentUploads(kDashboardUploads, &uploads, &error)) {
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

void AdminPages::ReleasesApi(httplib::Response& response) {
  std::string error;
  std::vector<Release> releases;
  if (!storage_->ListReleases("", &releases, &error)) {
    response.status = 503;
    response.set_content("{\"error\":" + JsonString(error) + "}\n",
                         "application/json");
    return;
  }
  std::string json = "{\"releases\":[";
  for (size_t at = 0; at < releases.size(); ++at)
    json += (at ? "," : "") + ReleaseJson(releases[at]);
  SendJson(response, json + "]}\n");
}

void AdminPages::FailuresApi(const httplib::Request& request,
                             httplib::Response& response) {
  int64_t limit = 100;
  if (request.has_param("limit")) {
    const std::string text = request.get_param_value("limit");
    if (!text.empty() && text.size() < 8 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      limit = std::min<int64_t>(std::stoll(text), kMaxApiUploads);
    }
  }
  std::string error;
  std::vector<FailureGroup> groups;
  std::vector<LogUpload> uploads;
  if (!storage_->FailureGroups(&groups, &error) ||
      !storage_->RecentUploads(limit, &uploads, &error)) {
    response.status = 503;
    response.set_content("{\"error\":" + JsonString(error) + "}\n",
                         "application/json");
    return;
  }
  std::string json = "{\"groups\":[";
  for (size_t at = 0; at < groups.size(); ++at) {
    const FailureGroup& group = groups[at];
    json += std::string(at ? "," : "") +
            "{\"signature\":" + JsonString(group.signature) +
            ",\"count\":" + std::to_string(group.count) +
            ",\"first_seen\":" + std::to_string(group.first_seen) +
            ",\"last_seen\":" + std::to_string(group.last_seen) + "}";
  }
  json += "],\"uploads\":[";
  for (size_t at = 0; at < uploads.size(); ++at) {
    const LogUpload& upload = uploads[at];
    json += std::string(at ? "," : "") +
            "{\"id\":" + std::to_string(upload.id) +
            ",\"time\":" + std::to_string(upload.time) +
            ",\"network\":" + JsonString(upload.address) +
            ",\"size\":" + std::to_string(upload.size) +
            ",\"destination\":" + JsonString(upload.destination) +
            ",\"product\":" + JsonString(upload.product) +
            ",\"version\":" + JsonString(upload.version) +
            ",\"signature\":" + JsonString(upload.signature) +
            ",\"text\":" + JsonString(upload.text) + "}";
  }
  SendJson(response, json + "]}\n");
}
