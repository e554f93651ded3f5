// A transmit plug-in module loaded the way a host loads one: dlopen, then its exported entry point
// (xTransmitEntry). The module stays loaded while this object lives.
#pragma once

#include <memory>
#include <string>

#include "premiere_sdk/TransmitSdk.h"

namespace Glasswing {
namespace StandInHost {

class TransmitModule {
 public:
  // Null with error set when the file cannot be loaded or exports no entry point.
  static std::unique_ptr<TransmitModule> Load(const std::string& path, std::string& error);
  ~TransmitModule();
  TransmitModule(const TransmitModule&) = delete;
  TransmitModule& operator=(const TransmitModule&) = delete;

  tmEntryFunc Entry() const { return entry_; }
  const std::string& Path() const { return path_; }

 private:
  TransmitModule(void* handle, tmEntryFunc entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}

  void* handle_;
  tmEntryFunc entry_;
  std::string path_;
};

}  // namespace StandInHost
}  // namespace Glasswing
