// Local storage: layout, digest, deletion confined to the base directory,
// extensions that agree with the sniffed type; image headers read from a
// stream only as far as they need.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "process/proc.h"
#include "storage/image_header.h"
#include "storage/local_storage.h"
#include "support/images.h"

using namespace fablor;
namespace fs = std::filesystem;

namespace {

std::string sha256Hex(const std::string& s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  std::string out;
  char b[3];
  for (unsigned char c : md) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// 2025-03-10 12:00 in the server's zone, whatever that zone is.
timeutil::Time march2025() {
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 10;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return timeutil::Clock::from_time_t(std::mktime(&tm));
}

size_t filesUnder(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

// Fails after handing out some bytes.
class FailingReader : public storage::Reader {
 public:
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (given_ >= 1000) return errs::Error("disk went away");
    size_t k = std::min<size_t>(n, 1000 - given_);
    std::memset(buf, 'x', k);
    given_ += k;
    return k;
  }
  errs::Error Rewind() override {
    given_ = 0;
    return {};
  }

 private:
  size_t given_ = 0;
};

}  // namespace

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = storage::NewLocal((tmp_.path / "a" / "uploads").string(), "/uploads//",
                               [] { return march2025(); });
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
  }
  fs::path base() const { return tmp_.path / "a" / "uploads"; }
  proctest::TempDir tmp_;
  std::unique_ptr<storage::LocalStorage> store_;
};

TEST_F(LocalStorageTest, NewLocalCreatesTheDirectoryWith0755) {
  struct stat st;
  ASSERT_EQ(::stat(base().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(::umask(022)));
  // A path through a regular file cannot become a directory.
  proctest::writeFile(tmp_.path / "plain", "x");
  EXPECT_FALSE(storage::NewLocal((tmp_.path / "plain" / "uploads").string(), "/uploads"));
}

TEST_F(LocalStorageTest, SaveStreamsToYearMonthWithDigestAndSize) {
  std::string content = testsupport::Png(3, 4, 200000);  // several read chunks
  storage::MemoryReader in(content);
  auto saved = store_->Save(in, "dir/My Photo.PNG", "image/png");
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_TRUE(std::regex_match(saved->Filename,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}\\.png")))
      << saved->Filename;
  EXPECT_EQ(saved->RelPath, "2025/03/" + saved->Filename);
  EXPECT_EQ(saved->URL, "/uploads/2025/03/" + saved->Filename);
  EXPECT_EQ(saved->Size, static_cast<int64_t>(content.size()));
  EXPECT_EQ(saved->Hash, sha256Hex(content));
  EXPECT_EQ(proctest::readFile(base() / saved->RelPath), content);

  // Two saves never share a name.
  storage::MemoryReader again(content);
  auto second = store_->Save(again, "x.png", "image/png");
  ASSERT_TRUE(second);
  EXPECT_NE(second->Filename, saved->Filename);
}

TEST_F(LocalStorageTest, AFailedCopyLeavesNoFile) {
  FailingReader in;
  auto saved = store_->Save(in, "x.png", "image/png");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().Message().find("disk went away"), std::string::npos);
  EXPECT_EQ(filesUnder(base()), 0u);
}

TEST_F(LocalStorageTest, DeleteStaysInsideTheBase) {
  proctest::writeFile(tmp_.path / "a" / "secret.txt", "keep");
  proctest::writeFile(base() / "2025" / "03" / "f.png", "x");
  for (std::string bad : {"../secret.txt", "2025/../../secret.txt", "", ".", "2025/.."}) {
    SCOPED_TRACE(bad);
    auto err = store_->Delete(bad);
    if (bad.starts_with("..") || bad.find("../..") != std::string::npos) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "invalid path");
    } else {
      EXPECT_TRUE(err);  // the base itself or a directory is never removed
    }
  }
  EXPECT_TRUE(fs::exists(tmp_.path / "a" / "secret.txt"));
  EXPECT_TRUE(fs::exists(base() / "2025"));
  // A leading "/" is below the base, as any relative path.
  EXPECT_FALSE(store_->Delete("/2025/03/f.png"));
  EXPECT_FALSE(fs::exists(base() / "2025" / "03" / "f.png"));
  EXPECT_TRUE(store_->Delete("2025/03/f.png"));  // already gone
}

TEST_F(LocalStorageTest, URLJoinsThePublicBase) {
  EXPECT_EQ(store_->URL("2025/03/a.png"), "/uploads/2025/03/a.png");
  EXPECT_EQ(store_->URL("//2025/03/a.png"), "/uploads/2025/03/a.png");
}

TEST(StorageExtension, AgreesWithTheSniffedType) {
  struct Case {
    const char* name;
    const char* type;
    const char* ext;
  } cases[] = {
      {"a.png", "image/png", ".png"},
      {"photo.JPG", "image/png", ".png"},        // named JPG, is a PNG
      {"x.html", "image/png", ".png"},           // never served as HTML
      {"photo.JPEG", "image/jpeg", ".jpeg"},     // one of the type's own names
      {"photo.jpg", "image/jpeg", ".jpg"},
      {"noext", "image/gif", ".gif"},
      {"noext", "application/octet-stream", ".bin"},
      {"a.exe", "application/octet-stream", ".bin"},
      {"notes.txt", "text/plain; charset=utf-8", ".txt"},
      {"app.js", "text/plain; charset=utf-8", ".txt"},  // not served as script
      {"page.html", "text/html; charset=utf-8", ".bin"},
      {"dir.v2/file", "image/webp", ".webp"},
      {"a.webp", "image/webp", ".webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::ExtensionFor(c.name, c.type), c.ext) << c.name;
  EXPECT_EQ(storage::ClientExtension("dir.v2/file"), "");
  EXPECT_EQ(storage::ClientExtension("A.TaR.GZ"), ".gz");
}

TEST(ImageHeader, ReadsSizesAndRefusesDamagedHeaders) {
  struct Case {
    std::string data;
    int64_t w, h;  // 0: no header
  } cases[] = {
      {testsupport::Png(640, 480), 640, 480},
      {testsupport::Gif(17, 9), 17, 9},
      {testsupport::Jpeg(1024, 768, 1, 6000), 1024, 768},
      {testsupport::DamagedPng(), 0, 0},
      {testsupport::Png(0, 5), 0, 0},
      {testsupport::Jpeg(10, 10).substr(0, 3000), 0, 0},  // cut inside the metadata
      {"plain text", 0, 0},
  };
  for (const auto& c : cases) {
    storage::MemoryReader r(c.data);
    auto size = storage::DecodeImageHeader(r);
    if (c.w == 0) {
      EXPECT_FALSE(size) << c.data.substr(0, 8);
      continue;
    }
    ASSERT_TRUE(size);
    EXPECT_EQ(size->Width, c.w);
    EXPECT_EQ(size->Height, c.h);
  }
}

// A frame header after 190 KiB of metadata, read from disk: the reader skips
// the metadata instead of holding it.
TEST(ImageHeader, JpegFrameHeaderAfterLongMetadataFromAFile) {
  proctest::TempDir tmp;
  std::string jpeg = testsupport::Jpeg(4000, 3000, 3, 65000);
  proctest::writeFile(tmp.path / "big.jpg", jpeg);
  auto r = storage::FileReader::Open((tmp.path / "big.jpg").string());
  ASSERT_TRUE(r);
  auto size = storage::DecodeImageHeader(**r);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Width, 4000);
  EXPECT_EQ(size->Height, 3000);
  // And the whole file can still be read from the start.
  ASSERT_FALSE((*r)->Rewind());
  auto all = storage::ReadUpTo(**r, jpeg.size() + 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, jpeg);
}
