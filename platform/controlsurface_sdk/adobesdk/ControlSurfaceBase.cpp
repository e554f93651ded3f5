/*
 * Turns calls through C function tables into virtual calls on C++ objects. RegisterSuite puts a
 * table into the plug-in's suite list under a name and version; each table entry rejects a null
 * reference, casts the reference back to its base class and runs the virtual operation inside
 * Guarded. The tables are constants shared by all objects, so the reference alone decides which
 * object answers.
 */
#include "controlsurface_sdk/adobesdk/ControlSurfaceBase.h"

namespace adobesdk {
namespace {

constexpr SPErr kOperationThrew = -1;

// Runs f and passes its result through unchanged. An exception becomes kOperationThrew here
// because it must not unwind into the caller behind the C function table.
template <typename F>
SPErr Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return kOperationThrew;
  }
}

// FromRef is a bare reinterpret_cast, so surface has to be the pointer SurfaceRef() gave out. With
// several bases, the address of the derived object can differ from that of this base, and the
// virtual call would then use the wrong vtable.
SPErr SurfaceGetTransportRef(ADOBESDK_ControlSurface* surface,
                             ADOBESDK_ControlSurfaceTransport** outTransport) {
  if (!surface) return kSPBadParameterError;
  return Guarded(
      [&] { return ControlSurfaceBase::FromRef(surface)->GetTransportRef(outTransport); });
}

SPErr SurfaceGetCommandRef(ADOBESDK_ControlSurface* surface,
                           ADOBESDK_ControlSurfaceCommand** outCommand) {
  if (!surface) return kSPBadParameterError;
  return Guarded([&] { return ControlSurfaceBase::FromRef(surface)->GetCommandRef(outCommand); });
}

SPErr SurfaceUpdate(ADOBESDK_ControlSurface* surface) {
  if (!surface) return kSPBadParameterError;
  return Guarded([&] { return ControlSurfaceBase::FromRef(surface)->Update(); });
}

SPErr TransportSetPlayState(ADOBESDK_ControlSurfaceTransport* transport, bool playing) {
  if (!transport) return kSPBadParameterError;
  return Guarded(
      [&] { return ControlSurfaceTransportBase::FromRef(transport)->SetPlayState(playing); });
}

SPErr CommandCommandsChanged(ADOBESDK_ControlSurfaceCommand* command) {
  if (!command) return kSPBadParameterError;
  return Guarded([&] { return ControlSurfaceCommandBase::FromRef(command)->CommandsChanged(); });
}

// The initialisers go by position, so their order must match the fields of the suite structs.
const ADOBESDK_ControlSurfaceSuite1 kSurfaceSuite1 = {SurfaceGetTransportRef, SurfaceGetCommandRef};
const ADOBESDK_ControlSurfaceSuite2 kSurfaceSuite2 = {SurfaceGetTransportRef, SurfaceGetCommandRef,
                                                      SurfaceUpdate};
const ADOBESDK_ControlSurfaceTransportSuite1 kTransportSuite1 = {TransportSetPlayState};
const ADOBESDK_ControlSurfaceCommandSuite1 kCommandSuite1 = {CommandCommandsChanged};

SPErr Add(const SPSuitesSuite* suites, SPSuiteList* list, const char* name, int32_t version,
          const void* table) {
  if (!suites || !suites->AddSuite || !list) return kSPBadParameterError;
  // The list keeps using the table, which therefore has to be a constant like those above and not
  // a local. The final null means that no SPSuiteRef is wanted back.
  return suites->AddSuite(list, name, version, 1, table, nullptr);
}

}  // namespace

// Clears the output before refusing, so a caller that overlooks the error finds null and not an
// old pointer.
SPErr ControlSurfaceBase::GetTransportRef(ADOBESDK_ControlSurfaceTransport** outTransport) {
  if (outTransport) *outTransport = nullptr;
  return kSPUnimplementedError;
}

SPErr ControlSurfaceBase::GetCommandRef(ADOBESDK_ControlSurfaceCommand** outCommand) {
  if (outCommand) *outCommand = nullptr;
  return kSPUnimplementedError;
}

SPErr ControlSurfaceBase::Update() { return kSPNoError; }

SPErr ControlSurfaceBase::RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list) {
  const SPErr err = Add(suites, list, kADOBESDK_ControlSurfaceSuite,
                        kADOBESDK_ControlSurfaceSuiteVersion1, &kSurfaceSuite1);
  // A failure of the second Add leaves version 1 in the list; nothing is taken back.
  if (err != kSPNoError) return err;
  return Add(suites, list, kADOBESDK_ControlSurfaceSuite, kADOBESDK_ControlSurfaceSuiteVersion2,
             &kSurfaceSuite2);
}

SPErr ControlSurfaceTransportBase::SetPlayState(bool) { return kSPNoError; }

SPErr ControlSurfaceTransportBase::RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list) {
  return Add(suites, list, kADOBESDK_ControlSurfaceTransportSuite,
             kADOBESDK_ControlSurfaceTransportSuiteVersion1, &kTransportSuite1);
}

SPErr ControlSurfaceCommandBase::CommandsChanged() { return kSPNoError; }

SPErr ControlSurfaceCommandBase::RegisterSuite(const SPSuitesSuite* suites, SPSuiteList* list) {
  return Add(suites, list, kADOBESDK_ControlSurfaceCommandSuite,
             kADOBESDK_ControlSurfaceCommandSuiteVersion1, &kCommandSuite1);
}

}  // namespace adobesdk
