/*
 * Tests each step of installing an update package. The steps are: parsing and comparing version
 * strings; parsing a manifest and checking its required members; reading manifest.json from the
 * root of a zip, within a size bound; extracting one member as an executable ".new" file inside a
 * destination; verifying product, minimum version and SHA-256; and applying the new binary with a
 * ".bak" backup that RestoreBackup can put back. Zip fixtures come from ziptest::writeZip. Each
 * disk test works inside its own TempDir. Error messages are matched exactly, or by prefix through
 * rfind(prefix, 0) == 0.
 */
#include "update/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "unit/update/zip_builder.h"

namespace fablor::update {
namespace {

namespace fs = std::filesystem;
using ziptest::Member;

// Reads the whole file in binary mode, so the tests compare exact bytes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary ofstream truncates the file and closes at the end of the statement, so the bytes
// are on disk before the next line reads or applies them.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable char array
    // rather than a string literal.
    char tmpl[] = "/tmp/fablor-update-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing inside a destructor when removal fails.
    fs::remove_all(path, ec);
  }
};

// Holds only product, version and binary, the smallest manifest the parser accepts.
const char* kGoodManifest =
    R"({"product":"kelpo","version":"0.6.0","binary":"bin/kelpo-linux-amd64"})";

// From the cases, parseVer strips surrounding spaces and one lower-case "v", but an upper-case "V"
// turns the first part to 0. Missing parts become 0, text after the digits of a part is ignored, a
// non-numeric part gives 0, parts past the third are dropped, and an oversized number clamps to
// INT64_MAX.
TEST(Version, ParseAndCompare) {
  struct Case {
    const char* text;
    std::array<int64_t, 3> want;
  } cases[] = {
      {"v0.5.0", {0, 5, 0}},  {"0.5", {0, 5, 0}},        {"1.2.3-beta", {1, 2, 3}},
      {"1.x.7", {1, 0, 7}},   {"V1.2.3", {0, 2, 3}},     {"1.2.3.4", {1, 2, 3}},
      {"  v2.0.1 ", {2, 0, 1}}, {"", {0, 0, 0}},         {"vv1", {0, 0, 0}},
      {"99999999999999999999999.1", {INT64_MAX, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVer(c.text), c.want) << c.text;

  // Parts compare as numbers, so 10 beats 9, and a missing part equals zero.
  EXPECT_EQ(CompareVersion("0.10.0", "0.9.9"), 1);
  EXPECT_EQ(CompareVersion("1.0", "1.0.0"), 0);
  EXPECT_EQ(CompareVersion("0.5.0", "0.6.0"), -1);
  EXPECT_EQ(CompareVersion("v0.6", "0.5.0"), 1);
}

TEST(Manifest, ParseValidatesRequiredMembers) {
  // Optional members land in their own fields: min_current, arch, the binaries map, the sha256 map
  // and notes.
  auto m = ParseManifestBytes(
      R"({"product":"kelpo","version":"0.6.0","min_current":"0.5","arch":"amd64",
          "binary":"kelpo","binaries":{"arm64":"a/kelpo"},"sha256":{"kelpo":"AB"},"notes":"n"})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->version, "0.6.0");
  EXPECT_EQ(m->binaries.at("arm64"), "a/kelpo");
  EXPECT_EQ(m->sha256.at("kelpo"), "AB");
  EXPECT_EQ(m->notes, "n");

  // Each text lacks product, version or binary. The last one has an empty binary and an empty
  // binaries map, which also counts as missing, and all of them give the same message.
  const char* missing[] = {
      R"({"version":"1","binary":"b"})",
      R"({"product":"kelpo","binary":"b"})",
      R"({"product":"kelpo","version":"1"})",
      R"({"product":"kelpo","version":"1","binary":"","binaries":{}})",
  };
  for (const char* text : missing) {
    auto r = ParseManifestBytes(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Message(), "manifest 缺少 product/version/binary(或 binaries)") << text;
  }
  // A broken document, a non-object top level and a member of the wrong type all give the
  // parse-failure prefix instead of the missing-members message.
  for (const char* bad : {"{", "[1]", R"({"product":5,"version":"1","binary":"b"})"}) {
    auto r = ParseManifestBytes(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message().rfind("manifest.json 解析失败: ", 0), 0u) << r.error().Message();
  }
}

TEST(Manifest, BinaryForPicksByArchitecture) {
  Manifest multi;
  multi.binaries = {{"arm64", "arm/kelpo"}};
  EXPECT_FALSE(multi.BinaryFor("amd64"));
  multi.binaries["amd64"] = "";
  multi.binary = "kelpo";
  // An arch found in the binaries map decides the result even when its entry is empty and binary
  // is set.
  EXPECT_EQ(multi.BinaryFor("amd64"), "");  // the map wins, even when empty

  // With only binary set, arch must equal the requested one exactly, case included; an empty arch
  // accepts any request.
  Manifest single;
  single.binary = "kelpo";
  single.arch = "arm64";
  EXPECT_FALSE(single.BinaryFor("amd64"));
  single.arch = "AMD64";
  EXPECT_FALSE(single.BinaryFor("amd64"));
  single.arch = "";
  EXPECT_EQ(single.BinaryFor("amd64"), "kelpo");
}

TEST(Manifest, ReadOnlyFromTheRootAndBounded) {
  TempDir d;
  auto zip = (d.path / "u.zip").string();

  ziptest::writeZip(zip, {{"manifest.json", kGoodManifest}, {"bin/kelpo-linux-amd64", "x"}});
  auto m = ReadManifestFromZip(zip);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->binary, "bin/kelpo-linux-amd64");

  // A manifest.json under a folder doesn't count; only the root entry is read.
  ziptest::writeZip(zip, {{"pkg/manifest.json", kGoodManifest}});
  m = ReadManifestFromZip(zip);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "更新包根目录缺少 manifest.json");

  // Padding inside the notes brings the manifest to an exact size.
  auto sized = [](size_t total) {
    std::string head = R"({"product":"kelpo","version":"1","binary":"b","notes":")";
    std::string tail = "\"}";
    return head + std::string(total - head.size() - tail.size(), 'a') + tail;
  };
  // sized pads notes so the whole document is exactly total bytes. The bound is inclusive:
  // kManifestMaxBytes passes, and one byte more fails with the parse-failure prefix.
  ziptest::writeZip(zip, {{"manifest.json", sized(kManifestMaxBytes)}});
  m = ReadManifestFromZip(zip);
  EXPECT_TRUE(m) << m.error().Message();
  ziptest::writeZip(zip, {{"manifest.json", sized(kManifestMaxBytes + 1)}});
  m = ReadManifestFromZip(zip);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message().rfind("manifest.json 解析失败: ", 0), 0u);

  // A file that isn't a zip fails at open, with its own prefix.
  spit(d.path / "not.zip", "plain text");
  m = ReadManifestFromZip((d.path / "not.zip").string());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message().rfind("打开更新包失败: ", 0), 0u) << m.error().Message();
}

// The output name is the member's last path component plus ".new", written straight into dest,
// which doesn't exist beforehand. So "../../escape" gives escape.new, and "a/../../.." has ".." as
// its last component, which gives "...new". Each output gets mode 0755.
TEST(Extract, NamesNeverLeaveTheDestination) {
  TempDir d;
  auto zip = (d.path / "u.zip").string();
  auto dest = d.path / "out" / "deeper";
  ziptest::writeZip(zip, {{"bin/kelpo-linux-amd64", "BINARY"},
                          {"../../escape", "E1"},
                          {"/etc/abs", "E2"},
                          {"a/../../..", "E3"}});
  struct Case {
    std::string member, file;
  } cases[] = {{"bin/kelpo-linux-amd64", "kelpo-linux-amd64.new"},
               {"../../escape", "escape.new"},
               {"/etc/abs", "abs.new"},
               {"a/../../..", "...new"}};
  for (const auto& c : cases) {
    auto out = ExtractBinary(zip, c.member, dest.string());
    ASSERT_TRUE(out) << c.member << ": " << out.error().Message();
    EXPECT_EQ(fs::path(*out), dest / c.file);
    EXPECT_EQ(fs::path(*out).parent_path(), dest);
    struct stat st {};
    ASSERT_EQ(::stat(out->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
  }
  EXPECT_EQ(slurp(dest / "kelpo-linux-amd64.new"), "BINARY");
  EXPECT_FALSE(fs::exists(d.path / "escape.new"));
  EXPECT_FALSE(fs::exists(d.path / "out" / "escape.new"));

  // Member names must match exactly, and "kelpo" alone is not a member of this zip.
  auto missing = ExtractBinary(zip, "kelpo", dest.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "更新包内未找到 kelpo");
}

TEST(Extract, RefusesLinksFoldersAndBombs) {
  TempDir d;
  auto zip = (d.path / "u.zip").string();
  ziptest::writeZip(zip, {{"link", "/etc/passwd", Member::kSymlink},
                          {"dir/", "", Member::kDir},
                          {"big", std::string(3 << 20, '\0')}});
  // A symlink entry and a directory entry are both refused as not regular files, and nothing is
  // written for them.
  for (const char* member : {"link", "dir/"}) {
    auto r = ExtractBinary(zip, member, d.path.string());
    ASSERT_FALSE(r) << member;
    EXPECT_NE(r.error().Message().find("不是普通文件"), std::string::npos) << r.error().Message();
  }
  EXPECT_FALSE(fs::exists(d.path / "link.new"));

  // 3 MiB of zeros compress to a few KiB: the limit applies to what unpacks.
  EXPECT_LT(fs::file_size(zip), 64u << 10);
  // The fourth argument caps the unpacked size in bytes. 3 MiB over a 1 MiB cap fails without
  // leaving a partial file, while a cap of exactly 3 MiB succeeds, so the cap is inclusive.
  auto r = ExtractBinary(zip, "big", (d.path / "o").string(), 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "更新包内程序体积超出限制");
  EXPECT_FALSE(fs::exists(d.path / "o" / "big.new"));
  EXPECT_TRUE(ExtractBinary(zip, "big", (d.path / "o").string(), 3 << 20));
}

TEST(Verify, ProductFloorAndDigest) {
  TempDir d;
  auto file = (d.path / "kelpo.new").string();
  spit(file, "abc");
  // The expected SHA-256 of the three bytes "abc", as lower-case hex.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto sum = FileSHA256(file);
  ASSERT_TRUE(sum);
  EXPECT_EQ(*sum, abc);

  Manifest m;
  m.product = "Kelpo";
  m.version = "0.6.0";
  m.binary = "dir/kelpo";
  // Verify returns an error that tests false on success. With no digest listed, the binary is
  // accepted.
  EXPECT_FALSE(Verify(m, "0.5.0", "dir/kelpo", file));  // no digest: accepted

  // The digest is looked up by the last component of the binary path ("dir/kelpo" gives "kelpo")
  // and compared without regard to case. An empty entry is treated like an absent one.
  m.sha256["kelpo"] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_FALSE(Verify(m, "0.5.0", "dir/kelpo", file));
  m.sha256["kelpo"] = std::string(64, '0');
  EXPECT_EQ(Verify(m, "0.5.0", "dir/kelpo", file).Message(),
            "二进制 sha256 校验失败（包可能损坏或被篡改）");
  m.sha256["kelpo"] = "";
  EXPECT_FALSE(Verify(m, "0.5.0", "dir/kelpo", file));

  // A min_current above the current version is refused. "0.5" equals "0.5.0", so it passes.
  m.min_current = "0.6.0";
  EXPECT_EQ(Verify(m, "0.5.0", "dir/kelpo", file).Message(),
            "当前版本 0.5.0 过低，无法升级到该版本（最低要求 0.6.0）");
  m.min_current = "0.5";
  EXPECT_FALSE(Verify(m, "0.5.0", "dir/kelpo", file));

  // The mismatch message names the manifest's product. "Kelpo" passed above, so the product check
  // ignores case.
  m.product = "kelpo-pro";
  EXPECT_EQ(Verify(m, "0.5.0", "dir/kelpo", file).Message(), "更新包产品不匹配：kelpo-pro");
}

// Apply copies the running file to ".bak", replacing an older backup, and moves the fresh file
// into place. Both end up with mode 0755 whatever their earlier modes, and neither the fresh file
// nor a ".bak.tmp" is left behind.
TEST(Apply, BacksUpAndReplaces) {
  TempDir d;
  auto running = (d.path / "fablor").string();
  auto fresh = (d.path / "work" / "fablor.new").string();
  fs::create_directories(d.path / "work");
  spit(running, "OLD");
  ::chmod(running.c_str(), 0700);
  spit(fresh, "NEW");
  ::chmod(fresh.c_str(), 0600);
  spit(running + ".bak", "an older backup");

  auto r = Apply(running, fresh);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.backup, running + ".bak");
  EXPECT_EQ(slurp(running), "NEW");
  EXPECT_EQ(slurp(running + ".bak"), "OLD");
  struct stat st {};
  ASSERT_EQ(::stat(running.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((running + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(running + ".bak.tmp"));

  ASSERT_FALSE(RestoreBackup(running));
  EXPECT_EQ(slurp(running), "OLD");

  // When the running file is missing, the backup fails first, so no backup path is reported.
  auto gone = Apply((d.path / "missing").string(), fresh);
  ASSERT_TRUE(gone.err);
  EXPECT_EQ(gone.backup, "");
  EXPECT_EQ(gone.err.Message().rfind("备份旧版本失败: ", 0), 0u) << gone.err.Message();

  // When the fresh file is missing, the backup is already made and reported, but the running file
  // keeps its old bytes.
  auto no_new = Apply(running, (d.path / "absent.new").string());
  ASSERT_TRUE(no_new.err);
  EXPECT_EQ(no_new.backup, running + ".bak");
  EXPECT_EQ(slurp(running), "OLD");
}

// rename cannot move a file across file systems, so this checks that Apply still succeeds when the
// fresh file lives on another device. It skips when /dev/shm is absent or shares a device with the
// temp dir.
TEST(Apply, AcrossFileSystems) {
  // /dev/shm is tmpfs on Linux; the build tree normally is not.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir d;
  char tmpl[] = "/dev/shm/fablor-update-XXXXXX";
  fs::path shm = mkdtemp(tmpl);
  struct stat a {}, b {};
  ::stat(d.path.c_str(), &a);
  ::stat(shm.c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(shm);
    GTEST_SKIP() << "same file system";
  }
  auto running = (d.path / "fablor").string();
  spit(running, "OLD");
  spit(shm / "fablor.new", "NEW");
  auto r = Apply(running, (shm / "fablor.new").string());
  // The tmpfs directory is removed before the assertions, so it is cleaned up even when one of
  // them fails.
  fs::remove_all(shm);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(slurp(running), "NEW");
  EXPECT_EQ(slurp(running + ".bak"), "OLD");
}

// Only a file that starts with the four-byte "PK\x03\x04" signature counts. Shorter files, other
// PK signatures, empty files and missing files all give false. The size is streamed instead of the
// bytes, which may not print.
TEST(IsZip, Signature) {
  TempDir d;
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {{std::string("PK\x03\x04rest", 8), true},
               {std::string("PK\x03\x04", 4), true},
               {std::string("PK\x03", 3), false},
               {std::string("PK\x05\x06", 4), false},
               {"", false},
               {"\x7f" "ELF", false}};
  for (const auto& c : cases) {
    spit(d.path / "f", c.bytes);
    EXPECT_EQ(isZip((d.path / "f").string()), c.want) << c.bytes.size();
  }
  EXPECT_FALSE(isZip((d.path / "none").string()));
}

}  // namespace
}  // namespace fablor::update
