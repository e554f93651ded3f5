// libx265 3.5 leaks about 4 KB inside every x265_encoder_open/x265_encoder_close pair (a program
// that only opens, encodes one picture and closes shows the same 33 allocations under LeakSanitizer).
// Test executables that open HEVC sessions link this file so the report shows only our own leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
