// The answer to the version query: the latest package of a topic, read
// from the packages folder (<packages>/<topic>/<version>/<file>.zip).
#ifndef TOOLS_DEVSERVER_VERSION_REPLY_H_
#define TOOLS_DEVSERVER_VERSION_REPLY_H_

#include <string>

#include "tools/devserver/dev_server_faults.h"

// The reply's lines after the marker: "[VALUES]" with the version, URL and
// file name (as the filename, version and url faults change them), or an
// "[ERROR ...]" line for a topic with no package.
std::string VersionReply(const std::string& packages,
                         const std::string& topic,
                         const DevServerFaults& faults);

#endif  // TOOLS_DEVSERVER_VERSION_REPLY_H_
