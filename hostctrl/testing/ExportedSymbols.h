// What a built module exports, as a host that looks symbols up by name sees it.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace Glasswing::Testing {

// The names of the dynamic symbols the module at path defines (read with nm); empty when nm
// cannot be run.
inline std::set<std::string> ExportedSymbols(const std::string& path) {
  std::set<std::string> names;
  FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  if (!nm) return names;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  pclose(nm);
  return names;
}

}  // namespace Glasswing::Testing
