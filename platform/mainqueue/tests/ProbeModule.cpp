// Loaded by the queue's tests: reports the main queue as this module sees it.
#include "mainqueue/MainQueue.h"

extern "C" __attribute__((visibility("default"))) void* gw_probe_main_queue() {
  return &MainQueue::Main();
}
