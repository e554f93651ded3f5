// The module tests link this file.
//
// LeakSanitizer: libx265 3.5 leaks a few KB inside every encoder open/close pair.
// ThreadSanitizer: the encoders (libx264, libx265) and libavcodec are not instrumented and hand
// work between their own threads through their own atomics, so their buffers look unordered when
// our threads touch them after a hand-over that is in fact ordered (the module's own hand-offs run
// under its mutexes and are checked by the transmit tests).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
  return "race:libx265.so\nrace:libx264.so\nrace:libavcodec.so\nrace:libavutil.so\n"
         "race:av_buffer_unref\nrace:av_malloc\n";
}
