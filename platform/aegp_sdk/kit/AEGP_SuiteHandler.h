// The AEGP kit's suite handler: a plug-in makes one for a piece of work, asks it for the suites it
// needs, and lets it go. Each suite is acquired through the basic suite on first use; whatever was
// acquired is released when the handler is destroyed. A suite that cannot be had comes back null
// (and is asked for again on the next use), so the work that needed it is abandoned.
//
// Threads: one handler on one thread.
#pragma once

#include <string>
#include <vector>

#include "aegp_sdk/AEGP.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(SPBasicSuite* basic) : basic_(basic) {}
  ~AEGP_SuiteHandler() { ReleaseAllSuites(); }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const AEGP_UtilitySuite13* UtilitySuite13() {
    return Get<AEGP_UtilitySuite13>(utility_, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13);
  }
  const AEGP_RegisterSuite6* RegisterSuite6() {
    return Get<AEGP_RegisterSuite6>(register_, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion6);
  }
  const AEGP_CommandSuite1* CommandSuite1() {
    return Get<AEGP_CommandSuite1>(command_, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
  }
  const AEGP_ItemSuite14* ItemSuite14() {
    return Get<AEGP_ItemSuite14>(item_, kAEGPItemSuite, kAEGPItemSuiteVersion14);
  }
  const AEGP_CompSuite26* CompSuite26() {
    return Get<AEGP_CompSuite26>(comp_, kAEGPCompSuite, kAEGPCompSuiteVersion26);
  }

  // Releases every suite acquired so far (the destructor does it too).
  void ReleaseAllSuites();

 private:
  template <typename T>
  const T* Get(const void*& slot, const char* name, int32_t version) {
    if (!slot) slot = Acquire(name, version);
    return static_cast<const T*>(slot);
  }
  const void* Acquire(const char* name, int32_t version);

  SPBasicSuite* basic_;
  const void* utility_ = nullptr;
  const void* register_ = nullptr;
  const void* command_ = nullptr;
  const void* item_ = nullptr;
  const void* comp_ = nullptr;
  struct Held {
    const char* name;
    int32_t version;
  };
  std::vector<Held> held_;
};
