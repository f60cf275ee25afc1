// Runs one package transfer the way the installer does it (size request,
// body to disk, progress and speed accounting on a 10 ms timer) and prints
// "bytes seconds" for transfer_bench.sh to compare against curl.
//
//   engine_transfer_bench URL OUTPUT_FILE
//
// Folders, log and registry go below $XDG_DATA_HOME; point it somewhere
// temporary.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/installer.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine_transfer_bench URL OUTPUT_FILE\n");
    return 2;
  }
  InstallerResources resources;
  resources.strings = [](int32_t id) {
    if (id == 1001)
      return std::string("Transfer Bench");
    if (id == 1003)
      return std::string("P_Bench_01");
    if (id == 1004)
      return std::string("C_Bench_01");
    return std::string();
  };
  resources.images = [](uint32_t) { return platform::Image(); };
  platform::FakeWindow window;
  int result = 1;
  {
    Installer installer(resources);
    if (!installer.Init())
      return 1;
    // The run ends without a version or a program to start; those errors
    // are no reason to send the log anywhere.
    BasicLogger::SetUploadEnabled(false);
    installer.SetHandle(&window);
    const auto start = std::chrono::steady_clock::now();
    installer.StartDownload("bench package", "", argv[1], &installer, argv[2]);
    window.RunUntilDestroyed(10, 100000000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    const Installer::Download& job = installer.Downloads().begin()->second;
    std::printf("%llu %.3f\n",
                static_cast<unsigned long long>(job.bytesWritten), seconds);
    result = job.state == Installer::kComplete ? 0 : 1;
  }
  return result;
}
