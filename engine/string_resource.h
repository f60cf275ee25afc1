// String resources of the running program, looked up in the resource
// directory on every call (nothing cached). Callable from any thread.
#ifndef ENGINE_STRING_RESOURCE_H_
#define ENGINE_STRING_RESOURCE_H_

#include <cstdint>
#include <string>

// The UTF-8 text of string resource `id` in language 1033; empty when the
// block or the entry is missing, the entry is empty or does not convert.
std::string LoadResourceString(int32_t id);

#endif  // ENGINE_STRING_RESOURCE_H_
