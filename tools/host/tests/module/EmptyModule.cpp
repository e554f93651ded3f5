// A shared object with no transmit entry point, for the host's refusal of such a file.
extern "C" int gw_not_a_transmit_module() { return 0; }
