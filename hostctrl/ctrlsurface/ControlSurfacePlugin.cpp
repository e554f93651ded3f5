/*
 * Implements the plug-in's side of the host's control surface interface, from the first entry call
 * to shutdown. EntryPoint stores the basic suite and hands over the function table; Startup then
 * acquires the suites and fills the suite list that offers the plug-in suite to the host. Connect
 * builds a fresh connection, and only a complete one reaches the bridge; Disconnect takes it back
 * before dropping it. What start-up acquires is kept in the shared State() and given back in
 * order, the list before the suite that frees it. Startup, shutdown, connect and disconnect run
 * inside Guarded, so their exceptions become error codes.
 */
#include "ctrlsurface/ControlSurfacePlugin.h"

#include <algorithm>
#include <exception>
#include <new>

#include "controlsurface_sdk/ControlSurfaceHost.h"
#include "ctrlsurface/BridgeDispatch.h"
#include "ctrlsurface/CtrlLog.h"
#include "ctrlsurface/CtrlState.h"
#include "ctrlsurface/SdkStrings.h"

namespace Glasswing {
namespace Ctrl {
namespace {

// The host's command list is logged at connect, at most this many entries.
constexpr uint32_t kMaxListedCommands = 4096;

// Runs f and turns an exception into kInternalFailure, since none may unwind into the host. Work
// that f had already done is not undone here; what only names the call in the log.
template <typename F>
SPErr Guarded(const char* what, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: %{public}s failed: %{public}s", what, e.what());
  } catch (...) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: %{public}s failed", what);
  }
  return kInternalFailure;
}

// Fills out from a constant through the String suite.
SPErr FillString(const ADOBESDK_UTF16Char* text, ADOBESDK_String* out) {
  const ADOBESDK_StringSuite1* strings = State().stringSuite.load();
  if (!strings || !out) return kSPBadParameterError;
  return strings->AllocateFromUTF16(text, out);
}

SPErr PluginConnect(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_ControlSurfaceHost* hostRef,
                    ADOBESDK_ControlSurface** outSurface) {
  return CS_Connect(plugin, hostRef, outSurface);
}

SPErr PluginDisconnect(ADOBESDK_ControlSurfacePlugin* plugin) { return CS_Disconnect(plugin); }

SPErr PluginGetID(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_String* out) {
  if (!plugin) return kSPBadParameterError;
  return Guarded("GetPluginID", [&] { return FillString(kPluginIDString.c_str(), out); });
}

SPErr PluginGetDisplayString(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_String* out) {
  if (!plugin) return kSPBadParameterError;
  return Guarded("GetPluginDisplayString",
                 [&] { return FillString(kPluginDisplayString.c_str(), out); });
}

SPErr PluginGetSettings(ADOBESDK_ControlSurfacePlugin*, ADOBESDK_String*) {
  return kSPUnimplementedError;
}

SPErr PluginSetSettings(ADOBESDK_ControlSurfacePlugin*, const ADOBESDK_String*) {
  return kSPUnimplementedError;
}

SPErr PluginHasSettingsDialog(ADOBESDK_ControlSurfacePlugin*, uint8_t* outHasDialog) {
  // The output pointer may be null; success with 0 says that there is no dialog.
  if (outHasDialog) *outHasDialog = 0;
  return kSPNoError;
}

SPErr PluginRunSettingsDialog(ADOBESDK_ControlSurfacePlugin*, void*, uint8_t* outChanged) {
  if (outChanged) *outChanged = 0;
  return kSPUnimplementedError;
}

SPErr PluginSuspend(ADOBESDK_ControlSurfacePlugin*) {
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: Suspend");
  return kSPNoError;
}

SPErr PluginResume(ADOBESDK_ControlSurfacePlugin*) {
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: Resume");
  return kSPNoError;
}

// Initialised by position, so the entries must stay in the order in which the struct declares its
// members. PluginSuspend and PluginResume have the same type, so swapping them would still
// compile.
const ADOBESDK_ControlSurfacePluginSuite1 sPluginSuite = {
    PluginConnect,
    PluginDisconnect,
    PluginGetID,
    PluginGetDisplayString,
    PluginGetSettings,
    PluginSetSettings,
    PluginHasSettingsDialog,
    PluginRunSettingsDialog,
    PluginSuspend,
    PluginResume,
};

const ADOBESDK_ControlSurfacePluginFuncs sControlSurfacePluginFuncs = {
    CSF_Startup, CSF_Shutdown, CSF_CreatePluginInstance, CSF_DeletePluginInstance, CSF_GetSuiteList,
};

// Acquires (name, version) into *out; on failure logs format with the error and answers it
// ('S!Fd' for success with a null suite).
template <typename T>
SPErr AcquireInto(SPBasicSuite* basic, const char* name, int32_t version, const T** out,
                  const char* format) {
  // A local takes the result, so *out ends up either null or holding an acquired suite. basic must
  // not be null; both callers of this helper test it first.
  const void* suite = nullptr;
  SPErr err =
      basic->AcquireSuite ? basic->AcquireSuite(name, version, &suite) : kSPSuiteNotFoundError;
  // Success with a null suite becomes an error, so callers need to test only the code.
  if (err == kSPNoError && !suite) err = kSPSuiteNotFoundError;
  if (err != kSPNoError) {
    GW_LOG_ERROR(CtrlLog(), format, static_cast<int>(err));
    *out = nullptr;
    return err;
  }
  *out = static_cast<const T*>(suite);
  return kSPNoError;
}

// Logs the host's commands (the first kMaxListedCommands), disposing of every string.
void ListHostCommands(const TransportCtx& ctx) {
  const ADOBESDK_StringSuite1* strings = State().stringSuite.load();
  // Without the String suite the host's strings could not be given back: list nothing.
  if (!strings) return;
  uint32_t count = 0;
  const SPErr err = ctx.commandSuite->GetCommandCount(ctx.commandRef, &count);
  if (err != kSPNoError) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: GetCommandCount err=%d", static_cast<int>(err));
    return;
  }
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: command count = %u", count);
  // A host that reports 5000 commands has 5000 logged as the count, but only indices 0 to 4095 are
  // listed.
  count = std::min(count, kMaxListedCommands);
  for (uint32_t i = 0; i < count; ++i) {
    // Zeroed on each pass: slots the host leaves unfilled stay null, and the disposal loop can
    // skip them, after a failed GetCommand as well.
    ADOBESDK_String s[4] = {};
    const SPErr e = ctx.commandSuite->GetCommand(ctx.commandRef, i, &s[0], &s[1], &s[2], &s[3]);
    if (e != kSPNoError) {
      GW_LOG_ERROR(CtrlLog(), "ctrl: GetCommand[%u] err=%d", i, static_cast<int>(e));
    } else {
      GW_LOG_DEFAULT(CtrlLog(), "ctrl: cmd[%u] ctx=%s id=%s name=%s", i, SdkToUtf8(s[0]).c_str(),
                     SdkToUtf8(s[2]).c_str(), SdkToUtf8(s[3]).c_str());
    }
    for (ADOBESDK_String& one : s) {
      if (one.opaque) strings->DisposeString(&one);
    }
  }
}

// Steps 4 to 6 of a connect: every suite and reference into ctx. False at the first failure.
bool AcquireHostInterfaces(TransportCtx& ctx) {
  SPBasicSuite* basic = State().basicSuite.load();
  if (!basic) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: AcquireSuite(Host V2) err=%d",
                 static_cast<int>(kSPBadParameterError));
    return false;
  }
  // The chain stops at the first failure, so a later suite is requested only when the earlier ones
  // are in ctx. Those already acquired stay there and go with the connection when Connect drops
  // it.
  if (AcquireInto(basic, kADOBESDK_ControlSurfaceHostSuite,
                  kADOBESDK_ControlSurfaceHostSuiteVersion2, &ctx.hostSuite,
                  "ctrl: AcquireSuite(Host V2) err=%d") != kSPNoError ||
      AcquireInto(basic, kADOBESDK_ControlSurfaceHostTransportSuite,
                  kADOBESDK_ControlSurfaceHostTransportSuiteVersion1, &ctx.transportSuite,
                  "ctrl: AcquireSuite(HostTransport) err=%d") != kSPNoError ||
      AcquireInto(basic, kADOBESDK_ControlSurfaceHostCommandSuite,
                  kADOBESDK_ControlSurfaceHostCommandSuiteVersion1, &ctx.commandSuite,
                  "ctrl: AcquireSuite(HostCommand) err=%d") != kSPNoError) {
    return false;
  }

  GW_LOG_DEFAULT(CtrlLog(),
                 "ctrl: calling GetTransportRef hostSuite=%p hostRef=%p GetTransportRef=%p",
                 static_cast<const void*>(ctx.hostSuite), static_cast<void*>(ctx.hostRef),
                 reinterpret_cast<void*>(ctx.hostSuite->GetTransportRef));
  SPErr err = ctx.hostSuite->GetTransportRef(ctx.hostRef, &ctx.transportRef);
  // Success with a null reference counts as failure too: a connection with a reference missing
  // must not be published.
  if (err != kSPNoError || !ctx.transportRef) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: GetTransportRef err=%d (0x%08x) transportRef=%p",
                 static_cast<int>(err), static_cast<unsigned>(err),
                 static_cast<void*>(ctx.transportRef));
    ctx.transportRef = nullptr;
    return false;
  }
  err = ctx.hostSuite->GetCommandRef(ctx.hostRef, &ctx.commandRef);
  if (err != kSPNoError || !ctx.commandRef) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: GetCommandRef err=%d (0x%08x)", static_cast<int>(err),
                 static_cast<unsigned>(err));
    ctx.commandRef = nullptr;
    return false;
  }
  return true;
}

// Gives back what a start-up acquired, after a failure part of the way.
void UndoStartup() {
  // Works from each failure point of Startup, because every step tests what was stored. When the
  // SPSuites suite could not be acquired, the list and that suite are null and only the String
  // suite goes back; when AddSuite failed, all three do.
  CtrlState& state = State();
  SPBasicSuite* basic = state.basicSuite.load();
  // The exchange takes the list and clears the slot in one step, so it cannot be freed twice. This
  // comes first because the free goes through the suite that is released next.
  if (SPSuiteList* list = state.suiteList.exchange(nullptr)) {
    if (const SPSuitesSuite* suites = state.suitesSuite.load()) suites->FreeSuiteList(list);
  }
  if (state.suitesSuite.exchange(nullptr) && basic) {
    basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion);
  }
  if (state.stringSuite.exchange(nullptr) && basic) {
    basic->ReleaseSuite(kADOBESDK_StringSuite, kADOBESDK_StringSuiteVersion);
  }
}

SPErr Startup() {
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: Startup begin");
  CtrlState& state = State();
  SPBasicSuite* basic = state.basicSuite.load();
  if (!basic) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Startup: sSPBasicSuite not set");
    return kSPBadParameterError;
  }
  const ADOBESDK_StringSuite1* strings = nullptr;
  SPErr err = AcquireInto(basic, kADOBESDK_StringSuite, kADOBESDK_StringSuiteVersion, &strings,
                          "ctrl: Startup: AcquireSuite(String) err=%d");
  if (err != kSPNoError) return err;
  state.stringSuite.store(strings);

  const SPSuitesSuite* suites = nullptr;
  err = AcquireInto(basic, kSPSuitesSuite, kSPSuitesSuiteVersion, &suites,
                    "ctrl: Startup: AcquireSuite(SPSuites) err=%d");
  if (err != kSPNoError) {
    UndoStartup();
    return err;
  }
  state.suitesSuite.store(suites);

  SPSuiteList* list = nullptr;
  // A suite table without this entry is treated like a missing suite instead of being called
  // through null.
  err = suites->AllocateSuiteList ? suites->AllocateSuiteList(&list) : kSPSuiteNotFoundError;
  if (err == kSPNoError && !list) err = kSPSuiteNotFoundError;
  if (err != kSPNoError) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Startup: AllocateSuiteList err=%d", static_cast<int>(err));
    UndoStartup();
    return err;
  }
  state.suiteList.store(list);

  // Only the table's address is passed, so the table has to outlive the list; it is static.
  err = suites->AddSuite(list, kADOBESDK_ControlSurfacePluginSuite,
                         kADOBESDK_ControlSurfacePluginSuiteVersion, 1, &sPluginSuite, nullptr);
  if (err != kSPNoError) {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Startup: AddSuite(PluginSuite) err=%d", static_cast<int>(err));
    UndoStartup();
    return err;
  }
  // The surface base classes register with the same list, which CSF_GetSuiteList later gives to
  // the host.
  adobesdk::ControlSurfaceBase::RegisterSuite(suites, list);
  adobesdk::ControlSurfaceTransportBase::RegisterSuite(suites, list);
  adobesdk::ControlSurfaceCommandBase::RegisterSuite(suites, list);
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: Startup ok (host=%u)",
                 static_cast<unsigned>(state.hostIdentifier.load()));
  return kSPNoError;
}

SPErr Connect(ADOBESDK_ControlSurfacePlugin* pluginRef, ADOBESDK_ControlSurfaceHost* hostRef,
              ADOBESDK_ControlSurface** outSurface) {
  GlasswingControlSurfacePlugin* plugin = GlasswingControlSurfacePlugin::From(pluginRef);
  // A connection made before this one is over: the bridge must not go on using it while this
  // one is built, nor after this one fails.
  if (plugin->ctx) {
    RetractBridge(plugin->ctx.get());
    plugin->ctx->connected.store(false);
  }
  // Kept across reconnects, so a second Connect without a Disconnect between them answers with the
  // same surface object.
  if (!plugin->surface) plugin->surface = std::make_unique<GlasswingControlSurface>();
  // A new object each time: a dispatch still running on the previous connection keeps that one,
  // and this build does not touch it.
  plugin->ctx = std::make_shared<TransportCtx>(hostRef);
  TransportCtx& ctx = *plugin->ctx;

  if (AcquireHostInterfaces(ctx)) {
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: acquired all host suites (transport=%p command=%p)",
                   static_cast<void*>(ctx.transportRef), static_cast<void*>(ctx.commandRef));
    // Set before publication, so a dispatch that comes in at once finds the connection marked as
    // connected. The command listing also comes first: no dispatch can hold this connection yet,
    // so the listing's host calls cannot overlap with one.
    ctx.connected.store(true);
    ListHostCommands(ctx);
    PublishBridge(plugin->ctx);
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: bridge dispatch installed");
  } else {
    GW_LOG_ERROR(CtrlLog(), "ctrl: Connect: suite acquisition failed — staying dormant");
    plugin->ctx.reset();
  }
  adobesdk::ControlSurfaceBase* surface = plugin->surface.get();
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: Connect → surface=%p hostRef=%p", static_cast<void*>(surface),
                 static_cast<void*>(hostRef));
  *outSurface = surface->SurfaceRef();
  // The host gets its surface and a success code even when the suites could not be acquired; only
  // the bridge is left unpublished for this instance.
  return kSPNoError;
}

}  // namespace

void GlasswingControlSurfacePlugin::Disconnect() {
  if (ctx) {
    // The bridge lets go first, so no new dispatch can pick this connection up while it is being
    // dropped. A repeated Disconnect finds ctx and surface empty and does nothing.
    RetractBridge(ctx.get());
    ctx->connected.store(false);
    ctx.reset();
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: Disconnect: released host suites + bridge");
  }
  surface.reset();
}

SPErr EntryPoint(SPBasicSuite* basic, int32_t majorVersion, int32_t minorVersion,
                 int32_t hostIdentifier, ADOBESDK_ControlSurfacePluginFuncs* outFuncs) {
  CtrlState& state = State();
  state.basicSuite.store(basic);
  state.hostIdentifier.store(hostIdentifier);
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: EntryPoint v=%u.%u host=%u sp=%p",
                 static_cast<unsigned>(majorVersion), static_cast<unsigned>(minorVersion),
                 static_cast<unsigned>(hostIdentifier), static_cast<void*>(basic));
  // The basic suite was stored above, before the host gets the table, because CSF_Startup depends
  // on it. Without one the table stays unwritten and the host gets an error.
  if (basic && outFuncs) *outFuncs = sControlSurfacePluginFuncs;
  return basic ? kSPNoError : kSPBadParameterError;
}

SPErr CSF_Startup() {
  return Guarded("Startup", [] { return Startup(); });
}

SPErr CSF_Shutdown() {
  return Guarded("Shutdown", [] {
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: Shutdown");
    CtrlState& state = State();
    SPBasicSuite* basic = state.basicSuite.load();
    const SPSuitesSuite* suites = state.suitesSuite.load();
    // The list is freed through the SPSuites suite, so that suite has to be released after it.
    // When Startup failed and undid its work, the slots are null and these steps do nothing.
    if (suites && state.suiteList.load()) {
      suites->FreeSuiteList(state.suiteList.exchange(nullptr));
    }
    if (basic && state.stringSuite.load()) {
      basic->ReleaseSuite(kADOBESDK_StringSuite, kADOBESDK_StringSuiteVersion);
      state.stringSuite.store(nullptr);
    }
    // The suite-list suite goes back too: nothing uses it once the list is freed.
    if (basic && state.suitesSuite.exchange(nullptr)) {
      basic->ReleaseSuite(kSPSuitesSuite, kSPSuitesSuiteVersion);
    }
    return kSPNoError;
  });
}

SPErr CSF_CreatePluginInstance(ADOBESDK_ControlSurfacePlugin** outPlugin) {
  if (!outPlugin) return kSPBadParameterError;
  // The nothrow form gives null when memory runs out, which becomes an error code below. The
  // object then lives until the host passes it to CSF_DeletePluginInstance.
  auto* plugin = new (std::nothrow) GlasswingControlSurfacePlugin();
  if (!plugin) return kInternalFailure;
  *outPlugin = plugin->Ref();
  GW_LOG_DEFAULT(CtrlLog(), "ctrl: CreatePluginInstance → %p", static_cast<void*>(plugin));
  return kSPNoError;
}

SPErr CSF_DeletePluginInstance(ADOBESDK_ControlSurfacePlugin* pluginRef) {
  if (!pluginRef) return kSPBadParameterError;
  return Guarded("DeletePluginInstance", [&] {
    GlasswingControlSurfacePlugin* plugin = GlasswingControlSurfacePlugin::From(pluginRef);
    GW_LOG_DEFAULT(CtrlLog(), "ctrl: DeletePluginInstance %p", static_cast<void*>(plugin));
    // Needed in case CS_Disconnect was not called before: the bridge would otherwise go on using
    // this instance's connection. After an earlier disconnect it changes nothing.
    plugin->Disconnect();
    delete plugin;
    return kSPNoError;
  });
}

// The list stays owned by the shared state and is freed at shutdown; before start-up the answer is
// a null list with success.
SPErr CSF_GetSuiteList(SPSuiteList** outList) {
  if (!outList) return kSPBadParameterError;
  *outList = State().suiteList.load();
  return kSPNoError;
}

SPErr CS_Connect(ADOBESDK_ControlSurfacePlugin* plugin, ADOBESDK_ControlSurfaceHost* hostRef,
                 ADOBESDK_ControlSurface** outSurface) {
  if (!plugin || !outSurface) return kSPBadParameterError;
  return Guarded("Connect", [&] { return Connect(plugin, hostRef, outSurface); });
}

SPErr CS_Disconnect(ADOBESDK_ControlSurfacePlugin* plugin) {
  if (!plugin) return kSPBadParameterError;
  return Guarded("Disconnect", [&] {
    GlasswingControlSurfacePlugin::From(plugin)->Disconnect();
    return kSPNoError;
  });
}

const ADOBESDK_ControlSurfacePluginSuite1& PluginSuite() { return sPluginSuite; }

}  // namespace Ctrl
}  // namespace Glasswing
