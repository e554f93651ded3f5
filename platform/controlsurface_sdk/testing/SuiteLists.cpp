/*
 * Keeps lists of named, versioned function tables and hands out the C table through which a
 * plug-in allocates, fills and frees them. A list owns its entries but not the function tables
 * they point to. AddSuite uses the host's own lookup, Find, to refuse a duplicate, so a name and
 * API version lead to one table at most.
 */
#include "controlsurface_sdk/testing/SuiteLists.h"

#include <atomic>
#include <memory>
#include <new>

struct SPSuite {
  Glasswing::HostKit::SuiteLists::Entry entry;
};

struct SPSuiteList {
  std::vector<std::unique_ptr<SPSuite>> suites;
};

namespace Glasswing {
namespace HostKit {
namespace SuiteLists {
namespace {

std::atomic<int> gLive{0};

SPErr AllocateSuiteList(SPSuiteList** outList) {
  if (!outList) return kSPBadParameterError;
  *outList = new (std::nothrow) SPSuiteList();
  if (!*outList) return kSPBadParameterError;
  gLive.fetch_add(1);
  return kSPNoError;
}

SPErr FreeSuiteList(SPSuiteList* list) {
  if (!list) return kSPBadParameterError;
  delete list;
  gLive.fetch_sub(1);
  return kSPNoError;
}

SPErr AddSuite(SPSuiteList* list, const char* name, int32_t apiVersion, int32_t internalVersion,
               const void* suiteProcs, SPSuiteRef* outSuite) {
  // Cleared before the checks, so a refused call leaves no old reference behind.
  if (outSuite) *outSuite = nullptr;
  if (!list || !name || !suiteProcs) return kSPBadParameterError;
  if (Find(list, name, apiVersion)) return kSPBadParameterError;
  // Callers come through a C table, so an exception from the allocation is turned into an error
  // code here.
  try {
    list->suites.push_back(
        std::make_unique<SPSuite>(SPSuite{Entry{name, apiVersion, internalVersion, suiteProcs}}));
  } catch (...) {
    return kSPBadParameterError;
  }
  // The reference stays valid while the vector grows, since each suite is a heap object of its
  // own; it ends with the list.
  if (outSuite) *outSuite = list->suites.back().get();
  return kSPNoError;
}

const SPSuitesSuite kSuite = {AllocateSuiteList, FreeSuiteList, AddSuite};

}  // namespace

const SPSuitesSuite* Suite() { return &kSuite; }

const void* Find(const SPSuiteList* list, const std::string& name, int32_t apiVersion) {
  if (!list) return nullptr;
  for (const auto& suite : list->suites) {
    if (suite->entry.name == name && suite->entry.apiVersion == apiVersion) {
      return suite->entry.procs;
    }
  }
  return nullptr;
}

std::vector<Entry> Entries(const SPSuiteList* list) {
  std::vector<Entry> entries;
  if (list) {
    for (const auto& suite : list->suites) entries.push_back(suite->entry);
  }
  return entries;
}

int Live() { return gLive.load(); }

}  // namespace SuiteLists
}  // namespace HostKit
}  // namespace Glasswing
