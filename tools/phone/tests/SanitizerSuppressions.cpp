// The phone's tests link this file.
//
// LeakSanitizer: libx265 3.5 leaks a few KB inside every encoder open/close pair (the HEVC test
// streams are made through it).
// ThreadSanitizer: libavcodec and libavutil are not instrumented; the decoder's frame threads hand
// buffers to each other through libavcodec's own atomics, so a buffer allocated on one of its
// threads and freed on ours looks unordered. What the phone takes from a decoded picture (its size
// and tag) is read on the thread that received it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\nrace:libavutil.so\nrace:av_buffer_unref\nrace:av_malloc\n";
}
