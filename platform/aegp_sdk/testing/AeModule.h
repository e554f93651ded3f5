// An After Effects plug-in module loaded the way the host loads one at start-up: dlopen, then its
// exported "EntryPointFunc" with the basic suite and the plug-in id the host assigns. The module
// stays loaded while this object lives.
#pragma once

#include <memory>
#include <string>

#include "aegp_sdk/AEGP.h"

namespace Glasswing {
namespace HostKit {

class AeModule {
 public:
  // Null with error set when the file cannot be loaded or has no entry point.
  static std::unique_ptr<AeModule> Load(const std::string& path, std::string& error);
  ~AeModule();
  AeModule(const AeModule&) = delete;
  AeModule& operator=(const AeModule&) = delete;

  A_Err Entry(SPBasicSuite* basic, int32_t major, int32_t minor, AEGP_PluginID pluginId);
  AEGP_EntryPointFunc EntryFunction() const { return entry_; }
  void* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }

 private:
  AeModule(void* handle, AEGP_EntryPointFunc entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}
  void* handle_;
  AEGP_EntryPointFunc entry_;
  std::string path_;
};

}  // namespace HostKit
}  // namespace Glasswing
