// The plug-in's log handles: every component logs under one subsystem with its own category.
#pragma once

#include "oslog/OsLog.h"

namespace Glasswing {

inline constexpr const char* kLogSubsystem = "com.glasswing.plugin";

// The handle for one category ("pacer", "network", ...). Cheap after the first call per category;
// components keep theirs in a function-local static.
inline const OsLog::Handle* LogHandle(const char* category) {
  return OsLog::Create(kLogSubsystem, category);
}

}  // namespace Glasswing
