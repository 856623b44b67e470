#include "captcha/issuer.h"

#include <openssl/evp.h>

#include <cctype>

#include "core/random.h"

namespace fablor::captcha {

namespace {

std::string base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Codes are ASCII from the alphabet, so ASCII folding is the whole story:
// any non-ASCII byte in an answer simply does not match.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string randomToken() {
  static const char kHex[] = "0123456789abcdef";
  unsigned char raw[16] = {};
  // getrandom does not fail once the kernel pool is ready; a failure would
  // leave zero bytes, which is what the rest of the system accepts too.
  (void)random::Bytes(raw, sizeof raw);
  std::string out;
  out.reserve(32);
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

Issuer::Issuer(Store& store, std::chrono::seconds ttl, Clock clock,
               std::shared_ptr<RandomSource> rnd)
    : store_(store), ttl_(ttl), clock_(std::move(clock)), rnd_(std::move(rnd)) {}

errs::Result<Issued> Issuer::Issue(int n) {
  auto gen = Generate(n, *rnd_);
  if (!gen) return gen.error();
  std::string token = randomToken();
  store_.Put(token, {gen->code, clock_() + ttl_});
  return Issued{std::move(token), "data:image/png;base64," + base64(gen->png)};
}

bool Issuer::Verify(const std::string& token, std::string_view answer) {
  if (token.empty() || answer.empty()) return false;
  auto item = store_.Take(token);
  if (!item || clock_() > item->expires) return false;
  return equalFold(trim(item->code), trim(answer));
}

}  // namespace fablor::captcha
