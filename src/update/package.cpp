/*
 * Reads update packages, which are zip archives, and installs the program they carry. The manifest
 * comes from manifest.json at the archive root, with member names matched regardless of case.
 * ExtractBinary writes one member as "<name>.new" under size limits, and Verify checks product,
 * minimum version and optional SHA-256 against that file. Apply backs up the running program to
 * ".bak" and then replaces it, so RestoreBackup can only work after Apply has made a backup.
 */
#include "update/package.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <boost/json.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fablor::update {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string sysErr(const std::string& what, int e) { return what + ": " + std::strerror(e); }

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char cast is needed because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A descriptor closed on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now and reports a failed close (a late write error).
  int release() {
    int r = ::close(fd);
    fd = -1;
    return r;
  }
};

struct ZipCloser {
  // zip_discard closes without writing anything back, which fits archives opened read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

errs::Result<ZipPtr> openZip(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t ze;
    // zip_open gives only an error code, so a temporary zip_error_t turns it into a message.
    zip_error_init_with_code(&ze, code);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return errs::Error("zip: " + msg);
  }
  return ZipPtr(z);
}

std::string zipErr(zip_t* z) { return std::string("zip: ") + zip_strerror(z); }

// Index of the first member whose stored name is exactly `name`.
std::optional<zip_uint64_t> findMember(zip_t* z, std::string_view name) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    // Raw names are compared byte for byte, so "./manifest.json" or "Manifest.json" is not found.
    const char* nm = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (nm && name == nm) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

// Reads a text member of the manifest; null counts as empty.
errs::Error readText(const json::value& v, const char* field, std::string& out) {
  // A null leaves the output unchanged, so the field stays empty.
  if (v.is_null()) return {};
  if (!v.is_string())
    return errs::Error("json: cannot unmarshal " + std::string(json::to_string(v.kind())) +
                       " into field " + field + " of type string");
  out = std::string(v.get_string());
  return {};
}

errs::Error readMap(const json::value& v, const char* field,
                    std::map<std::string, std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_object())
    return errs::Error("json: cannot unmarshal " + std::string(json::to_string(v.kind())) +
                       " into field " + field + " of type map[string]string");
  for (const auto& kv : v.get_object()) {
    std::string s;
    // A null value becomes an empty string entry; a wrong type reports the map's field name, not
    // the key.
    if (auto err = readText(kv.value(), field, s)) return err;
    out[std::string(kv.key())] = std::move(s);
  }
  return {};
}

}  // namespace

std::optional<std::string> Manifest::BinaryFor(std::string_view want) const {
  // A per-architecture entry wins; the single binary serves only when arch is empty or equal. With
  // binaries {"arm64": "x"}, binary "y" and arch "amd64", "arm64" gives "x", "amd64" gives "y" and
  // anything else nullopt.
  if (auto it = binaries.find(std::string(want)); it != binaries.end()) return it->second;
  if (!binary.empty() && (arch.empty() || arch == want)) return binary;
  return std::nullopt;
}

errs::Result<Manifest> ParseManifestBytes(std::string_view bytes) {
  boost::system::error_code ec;
  json::value v = json::parse(bytes, ec);
  auto fail = [](const std::string& why) {
    return errs::Error("manifest.json 解析失败: " + why);
  };
  if (ec) return fail(ec.message());
  if (!v.is_object()) return fail("json: cannot unmarshal " + std::string(json::to_string(v.kind())) +
                                  " into a manifest object");
  Manifest m;
  // Member names match without regard to letter case, as decoders commonly do.
  for (const auto& kv : v.get_object()) {
    // Unknown members are ignored; when two names differ only in case, a later text member
    // overwrites the earlier one and map members are merged.
    std::string k = lower(kv.key());
    errs::Error err;
    if (k == "product") err = readText(kv.value(), "product", m.product);
    else if (k == "version") err = readText(kv.value(), "version", m.version);
    else if (k == "min_current") err = readText(kv.value(), "min_current", m.min_current);
    else if (k == "arch") err = readText(kv.value(), "arch", m.arch);
    else if (k == "binary") err = readText(kv.value(), "binary", m.binary);
    else if (k == "binaries") err = readMap(kv.value(), "binaries", m.binaries);
    else if (k == "sha256") err = readMap(kv.value(), "sha256", m.sha256);
    else if (k == "notes") err = readText(kv.value(), "notes", m.notes);
    if (err) return fail(err.Message());
  }
  // Keys that appeared only with null values leave their fields empty and also fail here.
  if (m.product.empty() || m.version.empty() || (m.binary.empty() && m.binaries.empty()))
    return errs::Error("manifest 缺少 product/version/binary(或 binaries)");
  return m;
}

errs::Result<Manifest> ReadManifestFromZip(const std::string& zip_path) {
  auto z = openZip(zip_path);
  if (!z) return errs::Error::Wrap("打开更新包失败", z.error());
  auto idx = findMember(z->get(), "manifest.json");
  if (!idx) return errs::Error("更新包根目录缺少 manifest.json");
  ZipFilePtr f(zip_fopen_index(z->get(), *idx, 0));
  if (!f) return errs::Error(zipErr(z->get()));
  // Bounded read: a manifest never needs more, and a compressed bomb stops here.
  std::string buf(kManifestMaxBytes, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    zip_int64_t n = zip_fread(f.get(), buf.data() + got, buf.size() - got);
    if (n < 0) return errs::Error(std::string("zip: ") + zip_file_strerror(f.get()));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Only the first kManifestMaxBytes bytes reach the parser.
  buf.resize(got);
  return ParseManifestBytes(buf);
}

errs::Result<std::string> ExtractBinary(const std::string& zip_path,
                                        const std::string& archive_path,
                                        const std::string& dest_dir, uint64_t max_bytes) {
  auto z = openZip(zip_path);
  if (!z) return z.error();
  auto idx = findMember(z->get(), archive_path);
  if (!idx) return errs::Error("更新包内未找到 " + archive_path);

  // Only a regular file may become the executable: a symbolic link or a
  // folder member would make the rename below point somewhere else.
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z->get(), *idx, 0, &opsys, &attr) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    // For Unix-made archives the upper 16 bits hold st_mode; a type of 0 means none was recorded
    // and is allowed.
    mode_t type = static_cast<mode_t>((attr >> 16) & S_IFMT);
    if (type != 0 && type != S_IFREG) return errs::Error("更新包内的程序不是普通文件：" + archive_path);
  }
  if (!archive_path.empty() && archive_path.back() == '/')
    return errs::Error("更新包内的程序不是普通文件：" + archive_path);
  zip_stat_t st;
  zip_stat_init(&st);
  // The stored size only allows an early refusal; the read loop enforces the limit on the real
  // output.
  if (zip_stat_index(z->get(), *idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > max_bytes)
    return errs::Error("更新包内程序体积超出限制");

  std::error_code fec;
  // Directories that already exist are not an error.
  fs::create_directories(dest_dir, fec);
  if (fec) return errs::Error("mkdir " + dest_dir + ": " + fec.message());

  // Only the last element of the member's name is used, so no name can
  // write outside the destination.
  std::string base = archive_path.substr(archive_path.rfind('/') + 1);
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept:
  // "bin/fablor" gives "fablor.new", and "fablor" gives the same.
  std::string out = (fs::path(dest_dir) / (base + ".new")).string();

  ZipFilePtr f(zip_fopen_index(z->get(), *idx, 0));
  if (!f) return errs::Error(zipErr(z->get()));
  // O_NOFOLLOW makes a symbolic link at this path fail the open instead of being written through;
  // O_TRUNC reuses a left-over file, and mode 0755 applies only when the file is created.
  Fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (fd.fd < 0) return errs::Error(sysErr("open " + out, errno));
  std::string buf(1 << 16, '\0');
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return errs::Error(std::string("zip: ") + zip_file_strerror(f.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // The stored size may lie; count what actually comes out.
    if (total > max_bytes) {
      ::unlink(out.c_str());
      return errs::Error("更新包内程序体积超出限制");
    }
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      // write may accept fewer bytes than asked, so the loop continues from where it stopped.
      ssize_t w = ::write(fd.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errs::Error(sysErr("write " + out, errno));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // A close failure also fails the extraction, since the last data may not have been written.
  if (fd.release() != 0) return errs::Error(sysErr("close " + out, errno));
  return out;
}

errs::Result<std::string> FileSHA256(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return errs::Error(sysErr("open " + path, errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return errs::Error("sha256: init failed");
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::Error(sysErr("read " + path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  // Lower-case hex matches the lowered manifest value compared in Verify.
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

errs::Error Verify(const Manifest& m, std::string_view running_version,
                   const std::string& archive_path, const std::string& extracted_path) {
  // Only the manifest's product name is lowered before comparing.
  if (lower(m.product) != kProduct) return errs::Error("更新包产品不匹配：" + m.product);
  // -1 means the running version is older than the required minimum; an unparsable version counts
  // as 0.0.0.
  if (!m.min_current.empty() && CompareVersion(running_version, m.min_current) == -1)
    return errs::Error("当前版本 " + std::string(running_version) + " 过低，无法升级到该版本（最低要求 " +
                       m.min_current + "）");
  std::string base = archive_path.substr(archive_path.rfind('/') + 1);
  auto it = m.sha256.find(base);
  // With no entry for this file name, or an empty one, the checksum is not checked at all.
  if (it != m.sha256.end() && !it->second.empty()) {
    auto sum = FileSHA256(extracted_path);
    if (!sum) return sum.error();
    if (*sum != lower(it->second)) return errs::Error("二进制 sha256 校验失败（包可能损坏或被篡改）");
  }
  return {};
}

errs::Error copyFile(const std::string& src, const std::string& dst, mode_t perm) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return errs::Error(sysErr("open " + src, errno));
  // The temporary file sits beside dst, so the final rename stays on one file system.
  std::string tmp = dst + ".tmp";
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm));
  if (out.fd < 0) return errs::Error(sysErr("open " + tmp, errno));
  auto drop = [&](int e, const std::string& what) {
    // The close result is ignored here, since the operation is already failing.
    out.release();
    ::unlink(tmp.c_str());
    return errs::Error(sysErr(what, e));
  };
  // A left-over .tmp keeps its old mode through O_TRUNC.
  if (::fchmod(out.fd, perm) != 0) return drop(errno, "chmod " + tmp);
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop(errno, "read " + src);
    }
    if (n == 0) break;
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return drop(errno, "write " + tmp);
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // On disk before the rename makes it visible, so a crash leaves either the
  // old file or the whole new one.
  if (::fsync(out.fd) != 0) return drop(errno, "fsync " + tmp);
  if (out.release() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errs::Error(sysErr("close " + tmp, e));
  }
  // rename replaces dst in one step, so readers see either the old file or the complete new one.
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errs::Error(sysErr("rename " + tmp + " " + dst, e));
  }
  return {};
}

ApplyResult Apply(const std::string& running_path, const std::string& new_path) {
  ApplyResult r;
  std::string bak = running_path + ".bak";
  // The backup is made first; if it fails, the running program has not been touched.
  if (auto err = copyFile(running_path, bak, 0755)) {
    r.err = errs::Error::Wrap("备份旧版本失败", err);
    return r;
  }
  // Set as soon as the backup exists, so a caller can restore even when a later step fails.
  r.backup = bak;
  if (::chmod(new_path.c_str(), 0755) != 0) {
    r.err = errs::Error::Wrap("设置执行权限失败", errs::Error(sysErr("chmod " + new_path, errno)));
    return r;
  }
  if (::rename(new_path.c_str(), running_path.c_str()) != 0) {
    int e = errno;
    // The temporary folder often lives on another file system (tmpfs);
    // write the file beside the target instead and rename it there.
    if (e == EXDEV) {
      // copyFile writes running_path plus ".tmp" and renames it into place; new_path is left where
      // it was.
      if (auto err = copyFile(new_path, running_path, 0755))
        r.err = errs::Error::Wrap("替换二进制失败", err);
      return r;
    }
    r.err = errs::Error::Wrap("替换二进制失败",
                              errs::Error(sysErr("rename " + new_path + " " + running_path, e)));
  }
  return r;
}

errs::Error RestoreBackup(const std::string& running_path) {
  return copyFile(running_path + ".bak", running_path, 0755);
}

std::array<int64_t, 3> parseVer(std::string_view text) {
  std::array<int64_t, 3> out{0, 0, 0};
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // Only a lower-case 'v' prefix is dropped.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    int64_t n = 0;
    for (char c : part) {
      // Each part stops at its first non-digit: "1.2rc3" gives {1, 2, 0}. Missing parts stay 0,
      // and parts beyond the third are ignored.
      if (c < '0' || c > '9') break;
      // Absurdly long components saturate rather than wrap.
      n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (c - '0');
    }
    out[i] = n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

int CompareVersion(std::string_view a, std::string_view b) {
  // Parts are compared as numbers, so "v1.10" against "1.9" compares {1, 10, 0} with {1, 9, 0} and
  // returns 1.
  auto x = parseVer(a), y = parseVer(b);
  for (size_t i = 0; i < 3; ++i) {
    if (x[i] < y[i]) return -1;
    if (x[i] > y[i]) return 1;
  }
  return 0;
}

bool isZip(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  unsigned char b[4];
  size_t got = 0;
  while (got < 4) {
    ssize_t n = ::read(fd.fd, b + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // This tests for the local file header signature "PK\3\4"; a file shorter than four bytes, or an
  // empty archive, which starts differently, gives false.
  return b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

}  // namespace fablor::update
