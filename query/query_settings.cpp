/*
 * Holds the process-wide query settings in one Settings object that State() builds on first use.
 * GetQuerySetting defers entirely to an installed setting hook. Without one, it answers a few
 * known names from the stored values, fixed texts or the history file path, and returns an empty
 * string for any other name. The registry name and host are read and written under the lock, since
 * setters may replace them; the hooks are read without it.
 */
#include "query/query_settings.h"

#include <mutex>

#include "support/file_paths.h"

namespace {

// The maker's own service; every product overwrites it with its InetHost.
constexpr char kDefaultInetHost[] = "query.tarnwick.example";
constexpr char kDefaultRegistryName[] = "TarnwickApp";

struct Settings {
  std::mutex lock;
  std::string registry_name = kDefaultRegistryName;
  std::string inet_host = kDefaultInetHost;
  QuerySettingHook setting_hook = nullptr;
  AppSettingHook app_hook = nullptr;
  DataFolderHook data_folder_hook = nullptr;
};

// Because this is a function-local static, it is built on first call and does not depend on the
// order in which other files' statics are initialised.
Settings& State() {
  static Settings settings;
  return settings;
}

// Computed once, as the host's data folder never moves during a run.
std::string QueryHistoryFile() {
  // The lambda runs only on the first call, so a data-folder hook installed after that has no
  // effect on the path.
  static const std::string file = [] {
    DataFolderHook hook = State().data_folder_hook;
    const char* folder = hook != nullptr ? hook() : nullptr;
    std::string path = folder != nullptr ? folder : "";
    AddTrailingBackslash(path);
    return path + "OfflineQueries.dat";
  }();
  return file;
}

}  // namespace

void SetQuerySettingHook(QuerySettingHook hook) {
  State().setting_hook = hook;
}

void SetAppSettingHook(AppSettingHook hook) {
  State().app_hook = hook;
}

void SetDataFolderHook(DataFolderHook hook) {
  State().data_folder_hook = hook;
}

std::string GetQuerySetting(const std::string& name) {
  Settings& settings = State();
  // An installed hook answers every name, the built-in ones included, so the stored registry name
  // and host are then never consulted.
  if (settings.setting_hook != nullptr)
    return settings.setting_hook(name);
  if (name == "registry_name") {
    std::lock_guard<std::mutex> guard(settings.lock);
    return settings.registry_name;
  }
  if (name == "inet_host") {
    std::lock_guard<std::mutex> guard(settings.lock);
    return settings.inet_host;
  }
  if (name == "inet_remote_path")
    return "/";
  if (name == "query_history_file")
    return QueryHistoryFile();
  return std::string();
}

void SetRegistryName(const std::string& name) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().registry_name = name;
}

void SetInetHost(const std::string& host) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().inet_host = host;
}

std::string GetTimeZone() {
  AppSettingHook hook = State().app_hook;
  if (hook != nullptr)
    return hook("Timezone");
  // This applies only when no app hook is installed; an installed hook's answer is returned even
  // when it is empty.
  return "America/New_York";
}
