#pragma once
// The front-end files carried inside the executable. The build generates the
// definitions from web/dist (paths relative to it, "index.html",
// "assets/app-1a2b3c4d.js"); without web/dist the tree is empty.
#include <cstdint>
#include <span>
#include <string_view>

namespace fablor::web {

struct File {
  std::string_view path;
  std::string_view data;
  int64_t mtime = 0;  // seconds since the epoch when the build saw the file
};

// Every file, sorted by path.
std::span<const File> Files();
// Whether the build found web/dist.
bool HasDist();

}  // namespace fablor::web
