/*
 * Asks the shared application object whether it is active, or posts to its observers the pair of
 * notifications that announces an activation.
 */
#include "bridge/HostActivation.h"

#include "appkit/Application.h"

namespace Glasswing {

bool IsAppActive() { return AppKit::Application::Shared().IsActive(); }

void FakeAppBecomeActive() {
  AppKit::Application& app = AppKit::Application::Shared();
  app.PostNotification(AppKit::kWillBecomeActiveNotification, &app);
  app.PostNotification(AppKit::kDidBecomeActiveNotification, &app);
}

}  // namespace Glasswing
