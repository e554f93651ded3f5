// The host's suite-list service ("SP Suites Suite" 2) for tests and the stand-in host, and the
// host's way of looking a suite up in a plug-in's list. Every live list is counted. Any thread
// (one list is not to be changed from two threads at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controlsurface_sdk/SPSuites.h"

namespace Glasswing {
namespace HostKit {
namespace SuiteLists {

const SPSuitesSuite* Suite();

struct Entry {
  std::string name;
  int32_t apiVersion = 0;
  int32_t internalVersion = 0;
  const void* procs = nullptr;
};

// The function table of (name, apiVersion) in list; null when the list has none.
const void* Find(const SPSuiteList* list, const std::string& name, int32_t apiVersion);
std::vector<Entry> Entries(const SPSuiteList* list);

// Lists allocated and not yet freed, over the whole process.
int Live();

}  // namespace SuiteLists
}  // namespace HostKit
}  // namespace Glasswing
