#pragma once
// Shared libraries loaded while the program runs, for a library the program
// needs only once it is used (so that it is not mapped and linked at start).
#include "base/result.h"

namespace korval::platform {

// Loads the library by its file name (a soname, found the way the system
// finds linked libraries); it stays loaded for the life of the process. The
// error says why it could not be loaded.
Result<void*> load_shared_library(const char* name);

// The address of `symbol` in a library load_shared_library gave; nullptr
// when the library has none.
void* shared_library_symbol(void* library, const char* symbol);

}  // namespace korval::platform
