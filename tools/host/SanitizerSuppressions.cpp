// gw-host's own suppression lists (sanitizer builds): what the plug-in module does inside the
// host process that the sanitizers cannot follow.
//
// LeakSanitizer: libx265 3.5 leaks a few KB inside every encoder open/close pair; fontconfig (the
// module's windows lay out text through Pango) keeps its configuration for the life of the
// process.
// ThreadSanitizer: the encoders and libavcodec hand work between their own threads through their
// own atomics; Pango loads the fontconfig configuration on a thread of its own and waits for it
// with GLib's futex-based locks. Neither is visible to ThreadSanitizer, and no data of ours is in
// those hand-overs.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libfontconfig.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:libx265.so\nrace:libx264.so\nrace:libavcodec.so\nrace:libavutil.so\n"
         "race:av_buffer_unref\nrace:av_malloc\nrace:libfontconfig.so\n";
}
