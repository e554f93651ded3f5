// Test executables that open the screen output (GTK 3 on an X server) link this file instead of
// FontSanitizerSuppressions.cpp.
//
// LeakSanitizer: GTK, GDK and GLib keep their type system, settings, display connection and
// caches for the life of the process (they are never torn down), GTK's accessibility bridge its
// D-Bus connection, and fontconfig its configuration (see FontSanitizerSuppressions.cpp).
// ThreadSanitizer: GLib's locks are futex-based and GTK's helper threads (the X event and
// settings threads, Pango's fontconfig loader) hand data over through them, which ThreadSanitizer
// cannot see. Our code touches GTK on the main thread only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libX11.so\n"
         "leak:libxcb.so\n"
         "leak:libdbus-1.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgtk-3.so\n"
         "race:libgdk-3.so\n"
         "race:libX11.so\n"
         "race:libxcb.so\n";
}
