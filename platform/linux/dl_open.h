// Opening a shared library by absolute path for the token code: RTLD_NOW |
// RTLD_LOCAL, the loader's reason when it fails.
#pragma once
#include <dlfcn.h>

#include <string>

namespace velumar {

inline void* OpenLibraryAt(const std::string& path, std::string& why) {
  if (path.empty() || path[0] != '/') {
    why = "not an absolute path";
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = dlerror();
    why = e != nullptr ? e : "cannot be opened";
  }
  return handle;
}

}  // namespace velumar
