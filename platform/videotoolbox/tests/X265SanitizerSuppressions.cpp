// Test executables that open HEVC sessions link this file.
//
// LeakSanitizer: libx265 3.5 leaks about 4 KB inside every x265_encoder_open/x265_encoder_close
// pair (a program that only opens, encodes one picture and closes shows the same 33 allocations).
// ThreadSanitizer: libx265 is not instrumented and hands work between its pool threads through its
// own atomics, so accesses inside it look unordered; what our code shares with it is handed over
// under the session's mutex and checked in the H.264 runs, which use plain pthread hand-offs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libx265.so\n"; }
