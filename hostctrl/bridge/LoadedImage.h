// Finding another plug-in inside the process, the same way in both directions of the bridge: walk
// the images already loaded, in the loader's order, skip unnamed ones, and compare each path's
// last component (the text after the last '/', or the whole path) with the expected file name
// exactly. The first match is opened with RTLD_NOLOAD | RTLD_NOW, so nothing new is ever loaded.
//
// A symbol found this way is kept by its caller for the life of the process. The handle that
// found it is therefore kept open too: the image then stays mapped even if whoever loaded it
// unloads it, and the kept function never points into unmapped memory.
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Glasswing {

// The text after the last '/' of path (the whole path when it has none).
std::string_view ImageLeafName(std::string_view path);

// The named images loaded in this process, in the loader's order.
std::vector<std::string> LoadedImagePaths();

enum class ImageLookup {
  Resolved,        // the symbol was found in the first image of that name
  NoImage,         // no loaded image has that name
  OpenFailed,      // the first image of that name could not be opened
  SymbolNotFound,  // it has no such symbol
};

// Looks symbol up in the first loaded image whose leaf name is imageName; on Resolved, *address
// holds it and the image is held open for good.
ImageLookup ResolveInLoadedImage(const std::string& imageName, const char* symbol, void** address);

}  // namespace Glasswing
