// The screen output over GTK 3: one toplevel GtkWindow with a GtkDrawingArea per shown window.
#include <gtk/gtk.h>

#include "appkit/ContentWindow.h"
#include "appkit/Outputs.h"

namespace AppKit {

// The record behind one toplevel, passed to the GTK handlers as their data. The toplevel owns it
// and frees it, so natives_ only borrows the pointer. Because GTK may still call a handler while
// the toplevel is being torn down, window is cleared first and the handlers test it before use.
struct ScreenOutput::Native {
  ContentWindow* window = nullptr;  // null once the window is gone
  GtkWidget* toplevel = nullptr;
  GtkWidget* area = nullptr;
  int draws = 0;
  Cursor cursor = Cursor::Arrow;
};

namespace {

using Native = ScreenOutput::Native;

// Mod1 counts as Alternate, and either Super or Meta as Command. Other state bits, such as Caps
// Lock and the mouse buttons, are dropped.
uint64_t Modifiers(guint state) {
  uint64_t m = 0;
  if (state & GDK_SHIFT_MASK) m |= kShiftKeyMask;
  if (state & GDK_CONTROL_MASK) m |= kControlKeyMask;
  if (state & GDK_MOD1_MASK) m |= kAlternateKeyMask;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) m |= kCommandKeyMask;
  return m;
}

// GDK reports 0 for a key without a character, such as Shift alone, which gives an empty string
// here. The length comes from the conversion, which does not terminate the buffer.
std::string Utf8(guint32 c) {
  char buffer[8] = {};
  const int n = c != 0 ? g_unichar_to_utf8(c, buffer) : 0;
  return std::string(buffer, static_cast<size_t>(n));
}

// The window system's characters of an X key: the control keys by their characters, the arrows
// in the function-key range, text as typed.
KeyEvent Translate(const GdkEventKey* key) {
  const uint64_t modifiers = Modifiers(key->state);
  std::string typed;
  std::string plain;
  switch (key->keyval) {
    case GDK_KEY_Tab:
      typed = plain = kTabCharacter;
      break;
    // X sends this separate key for Shift-Tab. Its character alone makes KindOf answer BackTab,
    // whatever the modifiers.
    case GDK_KEY_ISO_Left_Tab:
      typed = plain = kBackTabCharacter;
      break;
    case GDK_KEY_Return:
      typed = plain = kReturnCharacter;
      break;
    case GDK_KEY_KP_Enter:
      typed = plain = kEnterCharacter;
      break;
    case GDK_KEY_Escape:
      typed = plain = kEscapeCharacter;
      break;
    case GDK_KEY_BackSpace:
      typed = plain = kBackspaceCharacter;
      break;
    case GDK_KEY_Up:
      // KindOf sorts these characters under Other, so an arrow key is not taken for typed text.
      typed = plain = Utf8(0xF700);
      break;
    case GDK_KEY_Down:
      typed = plain = Utf8(0xF701);
      break;
    case GDK_KEY_Left:
      typed = plain = Utf8(0xF702);
      break;
    case GDK_KEY_Right:
      typed = plain = Utf8(0xF703);
      break;
    default:
      // Shift-A types "A" and has "a" as its plain character. Control leaves the text alone:
      // Control-A carries "a" and the Control flag, not a control character.
      typed = Utf8(gdk_keyval_to_unicode(key->keyval));
      plain = Utf8(gdk_keyval_to_unicode(gdk_keyval_to_lower(key->keyval)));
      break;
  }
  std::optional<KeyEvent> event =
      MakeKeyEvent(EventType::KeyDown, 0, 0, modifiers, SystemUptime(), 0, typed, plain, false,
                   static_cast<uint16_t>(key->hardware_keycode));
  return event ? *event : KeyEvent{};
}

// These are CSS cursor names, which GDK looks up in the cursor theme.
const char* CursorName(Cursor cursor) {
  switch (cursor) {
    case Cursor::PointingHand:
      return "pointer";
    case Cursor::IBeam:
      return "text";
    case Cursor::Arrow:
      break;
  }
  return "default";
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (native->window == nullptr) return TRUE;
  // GTK hands over a context already set to the area's coordinates, with any monitor scale
  // applied, so one point is one unit here.
  native->window->DrawInto(cr, 1);
  ++native->draws;
  return TRUE;
}

gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // Other buttons are left for GTK to pass on. For a double click GDK sends an extra event besides
  // the ordinary presses; it matches neither type below, so the window sees two plain clicks.
  if (native->window == nullptr || event->button != 1) return FALSE;
  const Point at{event->x, event->y};
  if (event->type == GDK_BUTTON_PRESS) {
    // The action behind a click may destroy the window and free this record, so native is not
    // touched after the call.
    native->window->MouseDown(at, Modifiers(event->state));
  } else if (event->type == GDK_BUTTON_RELEASE) {
    native->window->MouseUp(at, Modifiers(event->state));
  }
  return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (native->window == nullptr) return FALSE;
  native->window->SendKey(Translate(event));
  // TRUE even for a key nobody took: otherwise GTK would apply its own key bindings, such as
  // moving the focus on Tab, beside the window's Tab loop.
  return TRUE;
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (native->window == nullptr) return FALSE;
  const Cursor cursor = native->window->CursorAt({event->x, event->y});
  // Motion events come in a stream, so the cursor is set only when it differs from the last one.
  if (cursor != native->cursor) {
    native->cursor = cursor;
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), CursorName(cursor));
    gdk_window_set_cursor(gdkWindow, c);
    // The GDK window keeps its own reference. A null cursor, for a name the theme lacks, makes it
    // fall back to its parent's.
    if (c != nullptr) g_object_unref(c);
  }
  return FALSE;
}

// GTK's default answer to this event destroys the toplevel, which would free the record while
// natives_ still points to it. Returning TRUE prevents that.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  if (native->window != nullptr) native->window->PerformClose();
  return TRUE;  // the window layer decides what hides
}

// Needs a record whose window is still set. The toplevel is not resizable, so it takes its size
// from the area's size request; fractions are cut off, 300.7 becoming 300.
void Place(Native& native) {
  ContentWindow& w = *native.window;
  gtk_window_set_title(GTK_WINDOW(native.toplevel), w.Title().c_str());
  const int width = static_cast<int>(w.ContentSize().width);
  const int height = static_cast<int>(w.ContentSize().height);
  gtk_widget_set_size_request(native.area, width, height);
  gtk_window_resize(GTK_WINDOW(native.toplevel), width, height);
  gtk_window_move(GTK_WINDOW(native.toplevel), static_cast<int>(w.Origin().x),
                  static_cast<int>(w.Origin().y));
  gtk_window_set_keep_above(GTK_WINDOW(native.toplevel), w.Level() == WindowLevel::Floating);
}

}  // namespace

std::unique_ptr<ScreenOutput> ScreenOutput::Start() {
  // Unlike gtk_init, this reports failure instead of ending the process, so the program can go on
  // without a screen.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  // A display need not name a primary monitor; the first one then stands in. With no monitor at
  // all the screen size is left as it was.
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)
                                ? gdk_display_get_primary_monitor(display)
                                : gdk_display_get_monitor(display, 0)) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    WindowServer::Shared().SetScreenSize(
        {static_cast<double>(area.width), static_cast<double>(area.height)});
  }
  std::unique_ptr<ScreenOutput> output(new ScreenOutput());
  // Whatever runs the main thread's loop, GTK's events get handled: what is pending on GLib's
  // default context runs every 10 ms (a GLib loop that serves the main queue simply finds little
  // left to do).
  output->pump_ = Timer::ScheduleRepeating(std::chrono::milliseconds(10), [] {
    // FALSE keeps an iteration from blocking, and the loop ends once nothing is ready, which hands
    // the thread back to the main queue.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  // The output becomes an observer only after Start returns, so windows already visible would
  // otherwise never get a toplevel.
  for (ContentWindow* w : WindowServer::Shared().Windows()) {
    if (w->IsVisible()) output->WindowShown(*w);
  }
  return output;
}

ScreenOutput::~ScreenOutput() {
  for (auto& [window, native] : natives_) {
    // Cleared first, because destroying the toplevel may run handlers and then frees the record.
    native->window = nullptr;
    gtk_widget_destroy(native->toplevel);
  }
}

int ScreenOutput::Draws(const ContentWindow& window) const {
  auto it = natives_.find(&window);
  return it == natives_.end() ? 0 : it->second->draws;
}

// Makes the toplevel on first use and returns the same one until the window is destroyed. The
// record lives on the heap, so the pointer given to the signal handlers stays valid as the map
// changes.
ScreenOutput::Native* ScreenOutput::NativeFor(ContentWindow& window) {
  auto it = natives_.find(&window);
  if (it != natives_.end()) return it->second;
  auto* native = new Native();
  native->window = &window;
  native->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(native->toplevel), FALSE);
  // Read only when the toplevel is made, since the hint has to be set before the window is shown;
  // Place does not update it.
  if (window.FloatingPanel()) {
    gtk_window_set_type_hint(GTK_WINDOW(native->toplevel), GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  native->area = gtk_drawing_area_new();
  // A drawing area takes no focus by default, and without it key presses would not reach OnKey.
  // The event mask is needed likewise for the mouse.
  gtk_widget_set_can_focus(native->area, TRUE);
  gtk_widget_add_events(native->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_KEY_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  gtk_container_add(GTK_CONTAINER(native->toplevel), native->area);
  g_signal_connect(native->area, "draw", G_CALLBACK(OnDraw), native);
  g_signal_connect(native->area, "button-press-event", G_CALLBACK(OnButton), native);
  g_signal_connect(native->area, "button-release-event", G_CALLBACK(OnButton), native);
  g_signal_connect(native->area, "key-press-event", G_CALLBACK(OnKey), native);
  g_signal_connect(native->area, "motion-notify-event", G_CALLBACK(OnMotion), native);
  g_signal_connect(native->toplevel, "delete-event", G_CALLBACK(OnDelete), native);
  // The record goes with the toplevel, whenever GTK lets go of it.
  g_object_set_data_full(G_OBJECT(native->toplevel), "gw-native", native,
                         [](gpointer p) { delete static_cast<Native*>(p); });
  natives_[&window] = native;
  return native;
}

void ScreenOutput::WindowShown(ContentWindow& window) {
  Native* native = NativeFor(window);
  // Placed before it is shown, so the window does not appear first at another size or position.
  Place(*native);
  gtk_widget_show_all(native->toplevel);
  gtk_window_present(GTK_WINDOW(native->toplevel));
  gtk_widget_grab_focus(native->area);
}

void ScreenOutput::WindowHidden(ContentWindow& window) {
  auto it = natives_.find(&window);
  // Only hidden: the record keeps its draw count and cursor for the next showing.
  if (it != natives_.end()) gtk_widget_hide(it->second->toplevel);
}

void ScreenOutput::WindowNeedsDisplay(ContentWindow& window) {
  auto it = natives_.find(&window);
  // This only marks the area; GTK calls OnDraw later from its loop, and several requests before
  // then merge into one drawing.
  if (it != natives_.end()) gtk_widget_queue_draw(it->second->area);
}

void ScreenOutput::WindowChanged(ContentWindow& window) {
  auto it = natives_.find(&window);
  // A window without a toplevel needs nothing here, as WindowShown places it from its current
  // state.
  if (it != natives_.end()) Place(*it->second);
}

void ScreenOutput::WindowDestroyed(ContentWindow& window) {
  auto it = natives_.find(&window);
  if (it == natives_.end()) return;
  Native* native = it->second;
  // Unlinked and cleared before the destroy, so a handler run during it finds no window. The
  // record must not be used afterwards, as it goes with the toplevel.
  natives_.erase(it);
  native->window = nullptr;
  gtk_widget_destroy(native->toplevel);
}

}  // namespace AppKit
