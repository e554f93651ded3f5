// The window layer: a small retained toolkit standing in for the parts of the platform's window
// system that the plug-in's windows use. It is driven by what those windows call and is not a
// general toolkit.
//
// What it is:
//  - Application (Application.h): the process's windows, key window, activation, key events and
//    notifications, shared by every module of the process.
//  - ContentWindow (also the floating panel): one of the Application's windows, with a content
//    view, the first responder and the Tab loop, key equivalents, the close box and the
//    will-close notification.
//  - View: a plain class with a Draw method over a Cairo context (DrawContext) and event methods;
//    Button (title, target / action, highlight, enabled, key equivalent), TextField (delegate,
//    editing, the cancel command). Focus-ring masks, cursor rectangles and accessibility (role,
//    label, value, press) are view methods.
//  - Text: laid out, measured and drawn with Pango (Text.h); packaged fonts stand in for the
//    system's.
//  - Timer: repeating timers on the main queue (MainQueue.h).
//  - Alert: the system's alert (a message and a few buttons), answered through a completion.
//  - Workspace: opening URLs; nothing opens them on this platform, the requests are recorded.
//  - Outputs: offscreen rendering is what every window has (Window::Render gives an image; tests
//    and the demo save PNGs, send synthetic mouse and key events and read the accessible
//    elements and the drawn text runs). The X11 screen output (GTK 3) and the snapshot folder
//    are second outputs, started from the environment (Outputs.h).
//
// Threads: the windows and views belong to the main thread, the one that owns the process's main
// queue. Other threads post to the main queue before touching a window. The layer starts no
// thread of its own (GTK, when the screen output runs, may start helpers of its own).
//
// Ownership: the Application and the window's owner share a window until Dispose; a window owns
// its content view, a view its subviews (shared pointers, so that an owner may keep a typed
// reference). Targets, delegates and observers are not owned: their owner keeps them alive while
// they are installed.
#pragma once

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/ContentWindow.h"
#include "appkit/Events.h"
#include "appkit/Geometry.h"
#include "appkit/Graphics.h"
#include "appkit/Image.h"
#include "appkit/Text.h"
#include "appkit/TextField.h"
#include "appkit/Timer.h"
#include "appkit/View.h"
#include "appkit/WindowServer.h"
#include "appkit/Workspace.h"
