/*
 * Lets tests look at and act on the X display the way a user would. It finds a visible window by
 * title, gives its place on the screen, copies the screen into RGB bytes and a PNG, counts pixels
 * near a colour and asks a window to close. The functions share one display connection, opened on
 * first use, so the X server must be running and DISPLAY set before the first call. Without a
 * connection they return false or an unfilled Screenshot.
 */
#include "Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <cstring>

namespace Glasswing::Installer::Testing {
namespace {

// A window may go away between two requests; the default handler would end the test process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The static is set once, so a failed open is remembered as null and not tried again. The error
// handler applies to the whole process, not just this connection.
Display* Connection() {
  static Display* display = [] {
    XSetErrorHandler(&IgnoreErrors);
    return XOpenDisplay(nullptr);
  }();
  return display;
}

// Tries the UTF-8 title first and falls back to the older WM_NAME. A window without the first
// property still returns Success, with null data, hence the second check.
bool TitleOf(Display* display, Window window, std::string& title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return true;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
    return true;
  }
  return false;
}

// Walks the window tree depth first and stops at the first match. A window with the right title
// that is not viewable is passed over, but its children are still searched.
bool Search(Display* display, Window window, const std::string& title, Window& found) {
  std::string name;
  if (TitleOf(display, window, name) && name == title) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      found = window;
      return true;
    }
  }
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool hit = false;
  for (unsigned int i = 0; i < count && !hit; ++i) hit = Search(display, children[i], title, found);
  // The loop ends through hit and not a return, so the child list is freed after a match too.
  if (children != nullptr) XFree(children);
  return hit;
}

}  // namespace

// A negative w or h means up to the right or bottom edge. The area is clipped to the picture: x =
// -10 with w = 50 counts columns 0 to 39. Each channel must be within the tolerance, so 0x7c (124)
// with 12 accepts 112 to 136.
size_t Screenshot::CountNear(uint8_t r, uint8_t g, uint8_t b, int tolerance, int x, int y, int w,
                             int h) const {
  if (w < 0) w = width - x;
  if (h < 0) h = height - y;
  size_t count = 0;
  for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
    for (int col = std::max(0, x); col < std::min(width, x + w); ++col) {
      const uint8_t* p = &rgb[(static_cast<size_t>(row) * width + col) * 3];
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
          std::abs(p[2] - b) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

Screenshot GrabScreen(const std::filesystem::path& file) {
  Screenshot shot;
  Display* display = Connection();
  if (display == nullptr) return shot;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return shot;
  XImage* image =
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in the lowest eight:
      // 0x7c5cff gives 7c, 5c, ff.
      unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* p = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      p[0] = static_cast<uint8_t>((pixel >> 16) & 0xff);
      p[1] = static_cast<uint8_t>((pixel >> 8) & 0xff);
      p[2] = static_cast<uint8_t>(pixel & 0xff);
    }
  }
  XDestroyImage(image);
  // The pixbuf borrows the bytes of shot.rgb and has no function to free them, so the vector must
  // not be resized or destroyed until the pixbuf is released.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(shot.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, shot.width,
                               shot.height, shot.width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  // When the variable is set and not empty, a second copy goes to that folder under the same file
  // name, where it outlives a test's temporary folder.
  if (const char* folder = std::getenv("GW_TEST_SCREENSHOTS"); folder != nullptr && *folder) {
    std::filesystem::path copy = std::filesystem::path(folder) / file.filename();
    gdk_pixbuf_save(pixbuf, copy.c_str(), "png", nullptr, nullptr);
  }
  g_object_unref(pixbuf);
  return shot;
}

bool FindWindow(const std::string& title, int& x, int& y, int& width, int& height,
                unsigned long* id) {
  Display* display = Connection();
  if (display == nullptr) return false;
  Window found = 0;
  Window root = DefaultRootWindow(display);
  if (!Search(display, root, title, found)) return false;
  XWindowAttributes attributes;
  XGetWindowAttributes(display, found, &attributes);
  Window child;
  // A window's own x and y are relative to its parent, which may be a window manager's frame.
  // Translating its corner (0, 0) to the root gives screen coordinates.
  XTranslateCoordinates(display, found, root, 0, 0, &x, &y, &child);
  width = attributes.width;
  height = attributes.height;
  if (id != nullptr) *id = found;
  return true;
}

// Sends the message a window manager sends for the close button, so the program can run its own
// close handling. True means that the event was sent, not that the window has closed.
bool CloseWindow(unsigned long id) {
  Display* display = Connection();
  if (display == nullptr) return false;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  bool sent = XSendEvent(display, id, False, NoEventMask, &event) != 0;
  // Without the flush the request could wait in Xlib's buffer, since nothing after it reads from
  // the server.
  XFlush(display);
  return sent;
}

}  // namespace Glasswing::Installer::Testing
