// Test executables that lay out text (Pango over fontconfig) link this file, unless they have a
// suppression list of their own, which then carries the same lines.
//
// LeakSanitizer: fontconfig keeps its parsed configuration and font patterns for the life of the
// process, and Pango's per-thread font map holds on to them; at exit LeakSanitizer sees pieces of
// them as lost. Nothing of ours is in those allocations.
// ThreadSanitizer: Pango loads the fontconfig configuration on a thread of its own ("[pango]
// FcInit") and waits for it with GLib's futex-based locks, which ThreadSanitizer cannot see; the
// first font lookup on our thread then looks unordered with it. No data of ours is involved.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
