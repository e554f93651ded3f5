/*
 * Loads a plug-in module with dlopen, looks up its entry point and calls it, and unloads the
 * module on destruction.
 */
#include "aegp_sdk/testing/AeModule.h"

#include <dlfcn.h>

namespace Glasswing {
namespace HostKit {

std::unique_ptr<AeModule> AeModule::Load(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at some later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  auto entry = reinterpret_cast<AEGP_EntryPointFunc>(dlsym(handle, kAEGP_EntryPointName));
  if (!entry) {
    dlclose(handle);
    error = path + " exports no " + kAEGP_EntryPointName;
    return nullptr;
  }
  return std::unique_ptr<AeModule>(new AeModule(handle, entry, path));
}

// Hooks the plug-in registered point into the module, so none may be called after this.
AeModule::~AeModule() { dlclose(handle_); }

A_Err AeModule::Entry(SPBasicSuite* basic, int32_t major, int32_t minor, AEGP_PluginID pluginId) {
  AEGP_GlobalRefcon refcon = nullptr;
  return entry_(basic, major, minor, pluginId, &refcon);
}

}  // namespace HostKit
}  // namespace Glasswing
