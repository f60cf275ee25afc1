// What the all-or-nothing update costs beyond unpacking: the hard-link copy
// of the live folder into the staging folder, the two looks for files the
// user saved meanwhile, the marker (with the flush of the file system), the
// exchange and the removal of the previous version.
// Run by hand (see README.md):
//     stage_bench [folder] [runs]
// The live folder is the "small files" corpus of unzip_bench.py (20,000
// files of 1-8 KB in 3,000 nested folders), written once under `folder`.
#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/install_manifest.h"
#include "engine/package_stage.h"
#include "engine/user_file_carrier.h"

namespace fs = boost::filesystem;

namespace {

void MakeSmallFiles(const std::string& root) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> size(1024, 8192);
  std::vector<char> data;
  for (int i = 0; i < 20000; ++i) {
    char folder[64];
    std::snprintf(folder, sizeof(folder), "d%02d/e%02d/f%d", i % 40,
                  (i / 40) % 25, i % 3);
    const fs::path path = fs::path(root) / folder;
    fs::create_directories(path);
    data.resize(static_cast<size_t>(size(random)));
    for (char& c : data)
      c = static_cast<char>('a' + random() % 26);
    char name[32];
    std::snprintf(name, sizeof(name), "file%05d.dat", i);
    std::ofstream out((path / name).string(), std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "/tmp/stage-bench";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const std::string live = root + "/Core";
  if (!fs::exists(live)) {
    std::printf("writing the corpus to %s...\n", live.c_str());
    MakeSmallFiles(live);
  }
  std::vector<double> link, copy, look, marker, exchange, again, removal;
  PackageStage stage(live);
  std::string error;
  // Every file of the corpus is an item of the installed version, as after
  // an update with nothing saved meanwhile.
  CarryRules rules;
  for (const std::string& name : InstallManifest::NamesBelow(live))
    rules.installed.insert(name);
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!stage.Prepare(false, nullptr, &error))
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    copy.push_back(Seconds(start));
    stage.RemoveLeftovers();
    start = std::chrono::steady_clock::now();
    if (!stage.Prepare(true, nullptr, &error))
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    link.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    CarryResult carried;
    if (!CarryUserFiles(live, stage.staging(), rules, &stage.stagedFromLive(),
                        &carried))
      return std::fprintf(stderr, "%s\n", carried.error.c_str()), 1;
    look.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    if (!stage.WriteMarker(StageMarker{run + 1}, &error))
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    marker.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    if (!stage.Commit(&error))
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    exchange.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    if (!CarryUserFiles(stage.replaced(), live, rules, nullptr, &carried))
      return std::fprintf(stderr, "%s\n", carried.error.c_str()), 1;
    again.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    stage.RemoveLeftovers();
    stage.ClearMarker(&error);
    removal.push_back(Seconds(start));
  }
  std::printf("runs: %d (medians, seconds)\n", runs);
  std::printf("copy of the live folder (plain copy) %.3f\n", Median(copy));
  std::printf("hard-link copy of the live folder    %.3f\n", Median(link));
  std::printf("look for files saved meanwhile       %.4f (fastest %.4f)\n",
              Median(look), *std::min_element(look.begin(), look.end()));
  std::printf("flush and marker                     %.3f\n", Median(marker));
  std::printf("exchange                             %.6f\n", Median(exchange));
  std::printf("look again after the exchange        %.4f (fastest %.4f)\n",
              Median(again), *std::min_element(again.begin(), again.end()));
  std::printf("removal of the previous folder       %.3f\n", Median(removal));
  return 0;
}
