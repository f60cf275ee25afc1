/*
 * Resolves a few Xlib functions at run time with dlopen and dlsym rather than linking them, and
 * checks which X client library fails to load. Xlib() runs Load once and caches the result, so
 * every caller shares one table, or nullptr. UnloadableX11Library opens and closes each library in
 * turn and returns the first failure with the loader's reason.
 */
#include "platform/linux/xlib_functions.h"

#include <dlfcn.h>

namespace platform {
namespace {

template <typename Function>
bool Find(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

const XlibFunctions* Load() {
  // The name SDL opens too (its soname), so both share one instance.
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return nullptr;
  // Static, so the returned pointer outlives Load; Xlib calls Load only once.
  static XlibFunctions functions;
  // One missing symbol leaves the whole table unused and returns nullptr.
  if (!Find(library, "XSetErrorHandler", &functions.set_error_handler) ||
      !Find(library, "XGetErrorText", &functions.get_error_text) ||
      !Find(library, "XQueryPointer", &functions.query_pointer) ||
      !Find(library, "XPending", &functions.pending) ||
      !Find(library, "XOpenDisplay", &functions.open_display) ||
      !Find(library, "XCloseDisplay", &functions.close_display) ||
      !Find(library, "XResourceManagerString",
            &functions.resource_manager_string)) {
    return nullptr;
  }
  return &functions;
}

}  // namespace

const XlibFunctions* Xlib() {
  // Initialised once even across threads; a failed load stays nullptr and is never retried.
  static const XlibFunctions* const functions = Load();
  return functions;
}

std::string UnloadableX11Library() {
  // The names SDL opens (their sonames); the other X libraries it uses only
  // when they are there.
  for (const std::string name : {"libX11.so.6", "libXext.so.6"}) {
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library != nullptr) {
      dlclose(library);
      continue;
    }
    const char* error = dlerror();
    std::string why = error != nullptr ? error : "not found";
    // Drops the loader's leading "libX11.so.6: ", so only the reason stays in the parentheses.
    if (why.compare(0, name.size() + 2, name + ": ") == 0)
      why.erase(0, name.size() + 2);
    return name + " (" + why + ")";
  }
  return std::string();
}

}  // namespace platform
