/*
 * Hashes and checks passwords with bcrypt through libcrypt's reentrant crypt_rn and
 * crypt_gensalt_rn. Hash draws a "$2b$" setting at cost kCost and hashes with it. Verify reruns
 * crypt_rn with the stored hash as the setting and compares the output with CRYPTO_memcmp.
 */
#include "password/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace fablor::password {

namespace {
// crypt_rn wants a NUL-terminated phrase; an embedded NUL would cut the
// password short, so such input is refused instead of hashed in part.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
}  // namespace

errs::Result<std::string> Hash(std::string_view plain) {
  if (hasNul(plain)) return errs::Error("password: contains a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", kCost, nullptr, 0, setting, sizeof setting))
    return errs::Error(std::string("bcrypt salt: ") + std::strerror(errno));
  auto data = std::make_unique<crypt_data>();
  std::string phrase(plain);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  // A leading '*' is how crypt_rn reports failure, so it is checked along with null.
  if (!out || out[0] == '*') return errs::Error("bcrypt: hashing failed");
  return std::string(out);
}

bool Verify(std::string_view hash, std::string_view plain) {
  if (hasNul(plain) || hasNul(hash)) return false;
  // A cheap prefix test turns down anything that is not a bcrypt hash before the costly call. For
  // example, "$2b$12$..." passes and "$1$abc" fails.
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  auto data = std::make_unique<crypt_data>();
  std::string phrase(plain), setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (!out || out[0] == '*') return false;
  size_t n = std::strlen(out);
  // The lengths are matched first, so CRYPTO_memcmp compares buffers of equal size without
  // branching on their contents.
  return n == hash.size() && CRYPTO_memcmp(out, hash.data(), n) == 0;
}

}  // namespace fablor::password
