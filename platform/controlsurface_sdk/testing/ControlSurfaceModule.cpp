/*
 * Loads a control-surface plug-in from a shared library and drives it through its life as a host
 * would. Each step needs the one before: Entry fills the function table, Startup enables
 * FetchSuiteList and CreateInstance, and Connect needs both the instance and the plug-in suite
 * found in the list. Flags and pointers record how far this got, and Close uses them to undo in
 * reverse order just what is in place. A step called too early answers kSPBadParameterError
 * without calling the plug-in.
 */
#include "controlsurface_sdk/testing/ControlSurfaceModule.h"

#include <dlfcn.h>

#include "controlsurface_sdk/testing/HostStrings.h"
#include "controlsurface_sdk/testing/SuiteLists.h"

namespace Glasswing {
namespace HostKit {

std::unique_ptr<ControlSurfaceModule> ControlSurfaceModule::Load(const std::string& path,
                                                                 std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // plug-in's symbols from resolving those of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  auto entry = reinterpret_cast<ADOBESDK_ControlSurfaceEntryFunc>(
      dlsym(handle, kADOBESDK_ControlSurfaceEntryPoint));
  if (!entry) {
    dlclose(handle);
    error = path + " exports no " + kADOBESDK_ControlSurfaceEntryPoint;
    return nullptr;
  }
  // From here on the object owns the handle, and its destructor closes it.
  return std::unique_ptr<ControlSurfaceModule>(new ControlSurfaceModule(handle, entry, path));
}

ControlSurfaceModule::~ControlSurfaceModule() {
  // Must precede dlclose: the plug-in functions that Close calls lie in the library being
  // unloaded.
  Close();
  dlclose(handle_);
}

SPErr ControlSurfaceModule::Entry(SPBasicSuite* basic, int32_t major, int32_t minor,
                                  int32_t hostIdentifier) {
  // Cleared first, so a function the plug-in does not fill in stays null and is caught by the
  // checks in the later steps.
  funcs_ = {};
  const SPErr err = entry_(basic, major, minor, hostIdentifier, &funcs_);
  entered_ = err == kSPNoError;
  return err;
}

SPErr ControlSurfaceModule::Startup() {
  if (!entered_ || !funcs_.Startup) return kSPBadParameterError;
  const SPErr err = funcs_.Startup();
  started_ = err == kSPNoError;
  return err;
}

SPErr ControlSurfaceModule::FetchSuiteList() {
  if (!started_ || !funcs_.GetSuiteList) return kSPBadParameterError;
  list_ = nullptr;
  pluginSuite_ = nullptr;
  const SPErr err = funcs_.GetSuiteList(&list_);
  if (err != kSPNoError) return err;
  pluginSuite_ = static_cast<const ADOBESDK_ControlSurfacePluginSuite1*>(SuiteLists::Find(
      list_, kADOBESDK_ControlSurfacePluginSuite, kADOBESDK_ControlSurfacePluginSuiteVersion));
  // A list without the plug-in suite counts as a failure, though started_ stays set, so Close
  // still shuts the plug-in down.
  return pluginSuite_ ? kSPNoError : kSPSuiteNotFoundError;
}

SPErr ControlSurfaceModule::CreateInstance() {
  if (!started_ || !funcs_.CreatePluginInstance) return kSPBadParameterError;
  const SPErr err = funcs_.CreatePluginInstance(&instance_);
  if (err != kSPNoError) instance_ = nullptr;
  return err;
}

SPErr ControlSurfaceModule::Connect(ADOBESDK_ControlSurfaceHost* hostRef) {
  if (!instance_ || !pluginSuite_ || !pluginSuite_->Connect) return kSPBadParameterError;
  const SPErr err = pluginSuite_->Connect(instance_, hostRef, &surface_);
  connected_ = err == kSPNoError;
  return err;
}

SPErr ControlSurfaceModule::Disconnect() {
  if (!instance_ || !pluginSuite_ || !pluginSuite_->Disconnect) return kSPBadParameterError;
  // The state is cleared before the call, so Close does not disconnect a second time even if the
  // plug-in answers with an error.
  connected_ = false;
  surface_ = nullptr;
  return pluginSuite_->Disconnect(instance_);
}

SPErr ControlSurfaceModule::DeleteInstance() {
  if (!instance_ || !funcs_.DeletePluginInstance) return kSPBadParameterError;
  ADOBESDK_ControlSurfacePlugin* instance = instance_;
  // Forgotten before the call, hence the local copy: whatever the plug-in answers, the instance is
  // not deleted twice.
  instance_ = nullptr;
  connected_ = false;
  surface_ = nullptr;
  return funcs_.DeletePluginInstance(instance);
}

SPErr ControlSurfaceModule::Shutdown() {
  if (!started_ || !funcs_.Shutdown) return kSPBadParameterError;
  started_ = false;
  // The list and the suite found in it come from the plug-in, so both are dropped before it shuts
  // down. Disconnect needs pluginSuite_ and therefore has to come earlier.
  list_ = nullptr;
  pluginSuite_ = nullptr;
  return funcs_.Shutdown();
}

// Stops at the first error and undoes nothing itself. If CreateInstance fails, for example,
// instance_ is null and started_ is true, so a later Close or the destructor calls only Shutdown.
SPErr ControlSurfaceModule::Open(SPBasicSuite* basic, ADOBESDK_ControlSurfaceHost* hostRef,
                                 int32_t hostIdentifier) {
  SPErr err = Entry(basic, 1, 0, hostIdentifier);
  if (err == kSPNoError) err = Startup();
  if (err == kSPNoError) err = FetchSuiteList();
  if (err == kSPNoError) err = CreateInstance();
  if (err == kSPNoError) err = Connect(hostRef);
  return err;
}

void ControlSurfaceModule::Close() {
  if (connected_) Disconnect();
  if (instance_) DeleteInstance();
  if (started_) Shutdown();
}

// Plays the host's part in reporting a play state: looks up the plug-in's suites, asks the surface
// for its transport part and calls that. It asks for version 2 of the surface suite, so a plug-in
// with version 1 alone gets kSPSuiteNotFoundError.
SPErr ControlSurfaceModule::NotifyPlayState(bool playing) {
  if (!surface_) return kSPBadParameterError;
  const auto* surfaceSuite = static_cast<const ADOBESDK_ControlSurfaceSuite2*>(SuiteLists::Find(
      list_, kADOBESDK_ControlSurfaceSuite, kADOBESDK_ControlSurfaceSuiteVersion2));
  const auto* transportSuite = static_cast<const ADOBESDK_ControlSurfaceTransportSuite1*>(
      SuiteLists::Find(list_, kADOBESDK_ControlSurfaceTransportSuite,
                       kADOBESDK_ControlSurfaceTransportSuiteVersion1));
  if (!surfaceSuite || !transportSuite) return kSPSuiteNotFoundError;
  ADOBESDK_ControlSurfaceTransport* transport = nullptr;
  const SPErr err = surfaceSuite->GetTransportRef(surface_, &transport);
  if (err != kSPNoError) return err;
  // A surface may answer success and still have no transport part.
  if (!transport) return kSPBadParameterError;
  return transportSuite->SetPlayState(transport, playing);
}

namespace {

// s is a reference, so it shows what the plug-in call in the first argument wrote. It is disposed
// of after an error too, in case the plug-in had already made a string.
std::string TakeString(SPErr err, ADOBESDK_String& s) {
  std::string text = err == kSPNoError ? HostStrings::Text(s) : std::string();
  HostStrings::Dispose(s);
  return text;
}

}  // namespace

// Needs an instance and the suite list but no connection. An empty result can mean a missing step,
// an error or an empty id.
std::string ControlSurfaceModule::PluginId() {
  if (!instance_ || !pluginSuite_) return {};
  ADOBESDK_String s{nullptr};
  return TakeString(pluginSuite_->GetPluginID(instance_, &s), s);
}

std::string ControlSurfaceModule::DisplayName() {
  if (!instance_ || !pluginSuite_) return {};
  ADOBESDK_String s{nullptr};
  return TakeString(pluginSuite_->GetPluginDisplayString(instance_, &s), s);
}

}  // namespace HostKit
}  // namespace Glasswing
