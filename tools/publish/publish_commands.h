// The publisher tool's commands other than making a package (which stays
// `publish --key ...`, publish_main.cpp):
//
//   publish installer --product PRODUCT.ini --out FILE [--from INSTALLER]
//   publish keygen --out DIR [--without-password]
//
// `installer` brands the shipped installer (by default the
// lumenfield-installer beside this program) for the product the file
// describes (tools/publish/product_file.h); `keygen` makes a minisign key
// pair DIR/publisher.pub and DIR/publisher.key, the secret one encrypted
// with a password unless told otherwise.
//
// Each takes the arguments after its name and returns the exit status: 0
// done, 1 refused (the reasons on standard error, nothing written), 2 a
// wrong command line. Main thread; blocking.
#ifndef TOOLS_PUBLISH_PUBLISH_COMMANDS_H_
#define TOOLS_PUBLISH_PUBLISH_COMMANDS_H_

#include <string>
#include <vector>

int RunInstallerCommand(const std::vector<std::string>& arguments);
int RunKeygenCommand(const std::vector<std::string>& arguments);

#endif  // TOOLS_PUBLISH_PUBLISH_COMMANDS_H_
