// Entry of a product's uninstaller (see uninstaller_app.h).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "engine/program_resources.h"
#include "uninstaller/uninstaller_app.h"

int main(int argc, char** argv) {
  try {
    UninstallerApp app(ProgramResources());
    return app.Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << "Uninstaller: " << error.what() << "\n";
    // Any exception from loading the resources, building the app or Run is reported on standard
    // error and ends with kIncomplete.
    return UninstallerApp::kIncomplete;
  }
}
