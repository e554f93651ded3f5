// A control-surface plug-in module loaded the way the host loads one, step by step:
//
//   Load (dlopen, "EntryPoint") -> Entry -> Startup -> FetchSuiteList -> CreateInstance
//   -> Connect(hostRef) ... -> Disconnect -> DeleteInstance -> Shutdown -> destructor (dlclose)
//
// Each step answers the plug-in's result (or kSPBadParameterError when a step before it is
// missing), so tests can stop anywhere and check the codes. The destructor undoes whatever is
// still open, in reverse. The host's side of the surface (the suites the plug-in lists) is
// reached through NotifyPlayState.
//
// Threads: the host makes these calls on its main thread; this class does not check.
#pragma once

#include <memory>
#include <string>

#include "controlsurface_sdk/ControlSurface.h"
#include "controlsurface_sdk/ControlSurfacePlugin.h"

namespace Glasswing {
namespace HostKit {

class ControlSurfaceModule {
 public:
  // Null with error set when the file cannot be loaded or has no "EntryPoint".
  static std::unique_ptr<ControlSurfaceModule> Load(const std::string& path, std::string& error);
  ~ControlSurfaceModule();
  ControlSurfaceModule(const ControlSurfaceModule&) = delete;
  ControlSurfaceModule& operator=(const ControlSurfaceModule&) = delete;

  ADOBESDK_ControlSurfaceEntryFunc EntryFunction() const { return entry_; }
  void* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }

  SPErr Entry(SPBasicSuite* basic, int32_t major, int32_t minor, int32_t hostIdentifier);
  const ADOBESDK_ControlSurfacePluginFuncs& Funcs() const { return funcs_; }
  SPErr Startup();
  // GetSuiteList, then the plug-in suite from the list ('S!Fd' when the list lacks it).
  SPErr FetchSuiteList();
  SPSuiteList* SuiteList() const { return list_; }
  const ADOBESDK_ControlSurfacePluginSuite1* PluginSuite() const { return pluginSuite_; }
  SPErr CreateInstance();
  ADOBESDK_ControlSurfacePlugin* Instance() const { return instance_; }
  SPErr Connect(ADOBESDK_ControlSurfaceHost* hostRef);
  ADOBESDK_ControlSurface* Surface() const { return surface_; }
  SPErr Disconnect();
  SPErr DeleteInstance();
  SPErr Shutdown();

  // Every step from Entry to Connect; stops at the first failure and answers it.
  SPErr Open(SPBasicSuite* basic, ADOBESDK_ControlSurfaceHost* hostRef, int32_t hostIdentifier);
  // Disconnect, DeleteInstance, Shutdown, as far as they apply.
  void Close();

  // Tells the connected surface that the host started or stopped playing, through the surface's
  // own suites in its list. kSPSuiteNotFoundError when the list lacks them.
  SPErr NotifyPlayState(bool playing);

  // The plug-in's id and display name through its plug-in suite ("" on failure).
  std::string PluginId();
  std::string DisplayName();

 private:
  ControlSurfaceModule(void* handle, ADOBESDK_ControlSurfaceEntryFunc entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}

  void* handle_;
  ADOBESDK_ControlSurfaceEntryFunc entry_;
  std::string path_;
  ADOBESDK_ControlSurfacePluginFuncs funcs_{};
  bool entered_ = false;
  bool started_ = false;
  SPSuiteList* list_ = nullptr;
  const ADOBESDK_ControlSurfacePluginSuite1* pluginSuite_ = nullptr;
  ADOBESDK_ControlSurfacePlugin* instance_ = nullptr;
  ADOBESDK_ControlSurface* surface_ = nullptr;
  bool connected_ = false;
};

}  // namespace HostKit
}  // namespace Glasswing
