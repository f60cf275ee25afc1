/*
 * Parses a URL-encoded upload form and writes its data field to a file below the uploads folder,
 * creating any missing directories. It then turns the outcome into the reply's value line or error
 * line.
 */
#include "tools/devserver/log_upload.h"

#include <httplib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>

#include "tools/devserver/safe_path.h"

namespace {

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> fields;
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  // For a repeated field name, the later value overwrites the earlier one.
  for (const auto& param : params)
    fields[param.first] = param.second;
  return fields;
}

}  // namespace

std::string LogUploadReply(const std::string& uploads,
                           const std::string& form) {
  const std::map<std::string, std::string> fields = ParseForm(form);
  auto destination = fields.find("dest_pathname");
  auto data = fields.find("data");
  boost::filesystem::path path;
  if (destination == fields.end() || data == fields.end())
    return "[ERROR: upload needs dest_pathname and data]\n";
  if (!SafeJoin(uploads, destination->second, &path))
    return "[ERROR: destination outside the uploads folder]\n";
  boost::system::error_code error;
  // The error is kept and not acted on yet, so the write is still attempted.
  boost::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
  out << data->second;
  out.close();
  // One check covers a failed directory creation as well as a failed open or write.
  if (error || !out)
    return "[ERROR: could not store the upload]\n";
  return "[VALUES]\nupload_metrics_success=1\nstored_bytes=" +
         std::to_string(data->second.size()) + "\n";
}
