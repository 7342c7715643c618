#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace korval::platform {

Result<void*> load_shared_library(const char* name) {
  // Its own symbols only: nothing the program defines is resolved to it.
  void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Err(why != nullptr ? why : std::string(name) + " could not be loaded");
  }
  return handle;
}

void* shared_library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace korval::platform
