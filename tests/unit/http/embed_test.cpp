// The embedded tree carries web/dist byte for byte.
#include "web/embed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fablor::web {
namespace {

namespace fs = std::filesystem;

// Without a web/dist directory the build must embed nothing and the test skips. Otherwise the
// embedded list must match the directory file for file, in strictly ascending path order, with
// identical bytes.
TEST(Embed, MatchesWebDist) {
  fs::path dist = fs::path(FABLOR_SOURCE_DIR) / "web" / "dist";
  if (!fs::is_directory(dist)) {
    EXPECT_FALSE(HasDist());
    EXPECT_TRUE(Files().empty());
    GTEST_SKIP() << "no web/dist in this build";
  }
  ASSERT_TRUE(HasDist());
  size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) ++on_disk;
  ASSERT_EQ(Files().size(), on_disk);
  // prev starts empty, so the first embedded path must be non-empty to pass the strict less-than
  // check.
  std::string_view prev;
  for (const File& f : Files()) {
    EXPECT_LT(prev, f.path);  // sorted
    prev = f.path;
    // Binary mode leaves line endings untouched, so the comparison is byte for byte.
    std::ifstream in(dist / std::string(f.path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(f.data, ss.str()) << f.path;
    EXPECT_GT(f.mtime, 0) << f.path;
  }
}

}  // namespace
}  // namespace fablor::web
