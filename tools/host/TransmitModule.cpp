#include "host/TransmitModule.h"

#include <dlfcn.h>

#include <cstring>

namespace Glasswing {
namespace StandInHost {

std::unique_ptr<TransmitModule> TransmitModule::Load(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no module given";
    return nullptr;
  }
  // A path without a slash would be searched for on the library path; a host loads a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  void* symbol = dlsym(handle, kTmEntryPointName);
  if (!symbol) {
    error = path + " exports no " kTmEntryPointName;
    dlclose(handle);
    return nullptr;
  }
  tmEntryFunc entry = nullptr;
  static_assert(sizeof(entry) == sizeof(symbol));
  std::memcpy(&entry, &symbol, sizeof(entry));  // object pointer to function pointer (POSIX)
  return std::unique_ptr<TransmitModule>(new TransmitModule(handle, entry, path));
}

TransmitModule::~TransmitModule() { dlclose(handle_); }

}  // namespace StandInHost
}  // namespace Glasswing
