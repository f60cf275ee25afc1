// Process-wide settings of the query client: the host, remote path and agent
// name a request uses, and the time zone sent with every query. A host
// program may answer them itself through hooks; without hooks the built-in
// values apply. Set the hooks and values at start-up, before queries run on
// other threads; reading is then safe from any thread.
#ifndef QUERY_QUERY_SETTINGS_H_
#define QUERY_QUERY_SETTINGS_H_

#include <string>

// Answers every setting name when installed. Null: the built-in table.
using QuerySettingHook = std::string (*)(const std::string& name);
// Answers "Timezone" when installed.
using AppSettingHook = std::string (*)(const std::string& name);
// The folder of the host's data; a null result counts as none.
using DataFolderHook = const char* (*)();

void SetQuerySettingHook(QuerySettingHook hook);
void SetAppSettingHook(AppSettingHook hook);
void SetDataFolderHook(DataFolderHook hook);

// "registry_name" (agent name and digest salt's text), "inet_host" (may hold
// a port, "127.0.0.1:8765"), "inet_remote_path", "query_history_file",
// "attempted_username", "attempted_password", "hub_type_id"; anything else
// is empty.
std::string GetQuerySetting(const std::string& name);

// The installer sets these from its configuration during start-up.
void SetRegistryName(const std::string& name);
void SetInetHost(const std::string& host);

// "Timezone" from the app-setting hook, else "America/New_York".
std::string GetTimeZone();

#endif  // QUERY_QUERY_SETTINGS_H_
