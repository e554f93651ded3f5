// Loaded by the application's tests: reports the application as this module sees it.
#include "appkit/Application.h"

extern "C" __attribute__((visibility("default"))) void* gw_probe_application() {
  return &AppKit::Application::Shared();
}
