/*
 * Stores uploads on the local disk. Save takes a month directory from the injected clock and
 * creates it, then writes the stream to a new file named by a random UUID and the extension from
 * ExtensionFor, hashing the same bytes with SHA-256 as they are written. URL joins the public base
 * with a relative path. Delete resolves a relative path and refuses anything that does not land
 * strictly inside the base directory.
 */
#include "storage/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/random.h"

namespace fablor::storage {

namespace fs = std::filesystem;

namespace {

errs::Error sysErr(const std::string& what, const std::string& path) {
  return errs::Error(what + " " + path + ": " + std::strerror(errno));
}

// mkdir -p with mode 0755; a directory that already exists is fine, so
// concurrent uploads can create the same month at once.
errs::Error mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    errno = ENOTDIR;
    return sysErr("mkdir", dir);
  }
  // The recursion stops at the root, whose parent_path is the path itself, or at a relative first
  // component, whose parent is empty.
  std::string parent = fs::path(dir).parent_path().string();
  if (!parent.empty() && parent != dir)
    if (auto err = mkdirAll(parent)) return err;
  // EEXIST is accepted because another caller may have created the directory between the stat and
  // this call.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return sysErr("mkdir", dir);
  return {};
}

std::string trimTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

struct DigestCtx {
  // The destructor frees the context on every return from Save; ctx is null when allocation fails,
  // and Save checks for that before use.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

LocalStorage::LocalStorage(std::string base_dir, std::string public_base, timeutil::NowFunc now)
    : base_dir_(std::move(base_dir)), now_(std::move(now)) {
  while (!public_base.empty() && public_base.back() == '/') public_base.pop_back();
  public_base_ = std::move(public_base);
}

errs::Result<std::unique_ptr<LocalStorage>> NewLocal(const std::string& dir,
                                                     const std::string& public_base,
                                                     timeutil::NowFunc now) {
  if (auto err = mkdirAll(dir)) return err;
  return std::make_unique<LocalStorage>(dir, public_base, std::move(now));
}

std::string LocalStorage::URL(const std::string& rel_path) const {
  std::string_view rel = rel_path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return public_base_ + "/" + std::string(rel);
}

errs::Result<SavedFile> LocalStorage::Save(Reader& content, const std::string& client_name,
                                           const std::string& content_type) {
  std::string ext = ExtensionFor(client_name, content_type);
  std::time_t t = timeutil::Clock::to_time_t(now_());
  std::tm local{};
  localtime_r(&t, &local);
  char month[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments; the directory has the form
  // YYYY/MM in local time.
  std::snprintf(month, sizeof month, "%04d/%02d", local.tm_year + 1900, local.tm_mon + 1);
  std::string dir = base_dir_ + "/" + month;
  if (auto err = mkdirAll(dir)) return err;

  SavedFile out;
  out.Filename = random::UUIDv4() + ext;
  out.RelPath = std::string(month) + "/" + out.Filename;
  std::string path = dir + "/" + out.Filename;
  // O_EXCL: a name is never reused, even if two random names collided.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return sysErr("create", path);
  // Whatever goes wrong from here, no partial file stays behind.
  auto fail = [&](errs::Error err) -> errs::Result<SavedFile> {
    ::close(fd);
    ::unlink(path.c_str());
    return err;
  };

  DigestCtx digest;
  if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1)
    return fail(errs::Error("sha256 init failed"));
  std::string buf(64 * 1024, '\0');
  while (true) {
    auto got = content.Read(buf.data(), buf.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    EVP_DigestUpdate(digest.ctx, buf.data(), *got);
    size_t off = 0;
    while (off < *got) {
      // Short writes resume from off. A write that returns zero counts as a failure, so the loop
      // cannot spin.
      ssize_t n = ::write(fd, buf.data() + off, *got - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(sysErr("write", path));
      off += static_cast<size_t>(n);
    }
    // Size grows only after a chunk is fully written, so it matches the bytes handed to the file.
    out.Size += static_cast<int64_t>(*got);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(digest.ctx, md, &md_len) != 1)
    return fail(errs::Error("sha256 final failed"));
  // Written data a failing close might lose is lost to a crash as well;
  // the digest and size describe what was handed to the disk.
  ::close(fd);
  out.Hash = hex(md, md_len);
  out.URL = URL(out.RelPath);
  return out;
}

errs::Error LocalStorage::Delete(const std::string& rel_path) {
  std::error_code ec;
  // lexically_normal can keep a trailing slash; removing it makes base + "/" the exact prefix to
  // test.
  std::string base = trimTrailingSlashes(fs::absolute(base_dir_, ec).lexically_normal().string());
  if (ec) return errs::Error("invalid path");
  std::string target =
      fs::absolute(base_dir_ + "/" + rel_path, ec).lexically_normal().string();
  // For a base "/srv/media", "../x" normalises to "/srv/x" and fails the prefix test. An empty
  // path gives "/srv/media/" itself, which the length test refuses, so the base directory is never
  // the target.
  if (ec || !target.starts_with(base + "/") || target.size() == base.size() + 1)
    return errs::Error("invalid path");
  if (::unlink(target.c_str()) != 0) return sysErr("remove", target);
  return {};
}

}  // namespace fablor::storage
