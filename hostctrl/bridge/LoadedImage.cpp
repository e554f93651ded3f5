/*
 * Collects the paths of the named images from the dynamic loader, then reopens the first whose
 * last path component matches and looks the symbol up in it. The walk has ended before dlopen is
 * called, so nothing is opened from inside the loader's callback.
 */
#include "bridge/LoadedImage.h"

#include <dlfcn.h>
#include <link.h>

namespace Glasswing {
namespace {

int CollectImage(dl_phdr_info* info, size_t, void* data) {
  auto* paths = static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name && info->dlpi_name[0] != '\0') paths->emplace_back(info->dlpi_name);
  // Zero keeps the walk going; any other value would end it after this image.
  return 0;
}

}  // namespace

std::string_view ImageLeafName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> LoadedImagePaths() {
  std::vector<std::string> paths;
  dl_iterate_phdr(&CollectImage, &paths);
  return paths;
}

ImageLookup ResolveInLoadedImage(const std::string& imageName, const char* symbol, void** address) {
  *address = nullptr;
  for (const std::string& path : LoadedImagePaths()) {
    if (ImageLeafName(path) != imageName) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW);
    // The first match decides: a later image of the same name is not tried.
    if (!handle) return ImageLookup::OpenFailed;
    void* found = dlsym(handle, symbol);
    if (!found) {
      dlclose(handle);
      return ImageLookup::SymbolNotFound;
    }
    // The handle stays open: the caller keeps the symbol for the life of the process.
    *address = found;
    return ImageLookup::Resolved;
  }
  return ImageLookup::NoImage;
}

}  // namespace Glasswing
