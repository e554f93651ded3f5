// Whether the host application is the active one, and how a host control plug-in makes the host
// believe it is: the host's transport reacts only while it believes it is active, and a command
// that arrives from the phone finds it in the background.
//
// Threads: the main thread (the application object's rule).
#pragma once

namespace Glasswing {

// True when the host application is the active application.
bool IsAppActive();

// Posts "will become active" and then "did become active" with the application as sender to the
// application's observers, without changing which application is active.
void FakeAppBecomeActive();

}  // namespace Glasswing
