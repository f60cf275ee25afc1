// The log upload: a form's `data` stored at `dest_pathname` below the
// uploads folder, never outside it.
#ifndef TOOLS_DEVSERVER_LOG_UPLOAD_H_
#define TOOLS_DEVSERVER_LOG_UPLOAD_H_

#include <string>

// Stores the upload of the URL-encoded `form` and returns the reply's
// lines after the marker: "[VALUES]" with the stored size, or an
// "[ERROR ...]" line.
std::string LogUploadReply(const std::string& uploads, const std::string& form);

#endif  // TOOLS_DEVSERVER_LOG_UPLOAD_H_
