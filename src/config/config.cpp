/*
 * Builds a Config from built-in defaults, a YAML file and environment variables named
 * BLOG_<SECTION>_<KEY>. readFile flattens the file into lower-cased "section.key" raw values, each
 * a text or a list, and records keys that hold mappings. Load then walks the fixed field table,
 * where each entry gives a type and a pointer into Config, and assign converts the chosen raw
 * value into that member. A set, non-empty environment variable wins over the file, and the file
 * wins over the default. The first conversion or shape error stops loading and is returned.
 */
#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <variant>

namespace fablor::config {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A value as found in the file or the environment: a text or a list.
using Raw = std::variant<std::string, std::vector<std::string>>;

// Kind must match the member's real type: assign casts the void pointer to int64_t for Int, bool
// for Bool, std::string for Text and a vector of strings for List.
enum class Kind { Int, Text, Bool, List };

struct Field {
  const char* section;
  const char* key;
  Kind kind;
  bool has_default;
  std::function<void*(Config&)> target;
};

// Returns a function that takes a Config and yields the address of one member of one of its
// sections.
template <class T>
std::function<void*(Config&)> at(T Config::*sec, auto member) {
  return [sec, member](Config& c) -> void* { return &((c.*sec).*member); };
}

// Built once, on first call. The order of this table is the order in which Load checks fields, so
// it decides which error is reported first.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      {"server", "port", Kind::Int, true, at(&Config::Server, &ServerConfig::Port)},
      {"server", "mode", Kind::Text, true, at(&Config::Server, &ServerConfig::Mode)},
      {"server", "allowed_origins", Kind::List, false,
       at(&Config::Server, &ServerConfig::AllowedOrigins)},
      {"server", "web_dist_dir", Kind::Text, true, at(&Config::Server, &ServerConfig::WebDistDir)},
      {"server", "cookie_secure", Kind::Bool, true,
       at(&Config::Server, &ServerConfig::CookieSecure)},
      {"server", "trusted_proxies", Kind::List, true,
       at(&Config::Server, &ServerConfig::TrustedProxies)},
      {"database", "driver", Kind::Text, true, at(&Config::Database, &DatabaseConfig::Driver)},
      {"database", "dsn", Kind::Text, false, at(&Config::Database, &DatabaseConfig::DSN)},
      {"database", "max_open_conns", Kind::Int, true,
       at(&Config::Database, &DatabaseConfig::MaxOpenConns)},
      {"database", "max_idle_conns", Kind::Int, true,
       at(&Config::Database, &DatabaseConfig::MaxIdleConns)},
      {"jwt", "secret", Kind::Text, false, at(&Config::JWT, &JWTConfig::Secret)},
      {"jwt", "access_ttl_min", Kind::Int, true, at(&Config::JWT, &JWTConfig::AccessTTLMin)},
      {"jwt", "refresh_ttl_h", Kind::Int, true, at(&Config::JWT, &JWTConfig::RefreshTTLh)},
      {"upload", "driver", Kind::Text, true, at(&Config::Upload, &UploadConfig::Driver)},
      {"upload", "dir", Kind::Text, true, at(&Config::Upload, &UploadConfig::Dir)},
      {"upload", "public_base", Kind::Text, true, at(&Config::Upload, &UploadConfig::PublicBase)},
      {"upload", "max_size_mb", Kind::Int, true, at(&Config::Upload, &UploadConfig::MaxSizeMB)},
      {"upload", "allowed_types", Kind::List, true,
       at(&Config::Upload, &UploadConfig::AllowedTypes)},
      {"cron", "enabled", Kind::Bool, true, at(&Config::Cron, &CronConfig::Enabled)},
      {"cron", "publish_spec", Kind::Text, true, at(&Config::Cron, &CronConfig::PublishSpec)},
      {"ratelimit", "comment_per_min", Kind::Int, true,
       at(&Config::RateLimit, &RateLimitConfig::CommentPerMin)},
      {"ratelimit", "like_per_min", Kind::Int, true,
       at(&Config::RateLimit, &RateLimitConfig::LikePerMin)},
      {"ratelimit", "login_per_min", Kind::Int, true,
       at(&Config::RateLimit, &RateLimitConfig::LoginPerMin)},
      {"ratelimit", "captcha_per_min", Kind::Int, true,
       at(&Config::RateLimit, &RateLimitConfig::CaptchaPerMin)},
      {"log", "level", Kind::Text, true, at(&Config::Log, &LogConfig::Level)},
      {"log", "file", Kind::Text, false, at(&Config::Log, &LogConfig::File)},
      {"update", "base_url", Kind::Text, true, at(&Config::Update, &UpdateConfig::BaseURL)},
      {"captcha", "geetest_api", Kind::Text, true,
       at(&Config::Captcha, &CaptchaConfig::GeetestAPI)},
  };
  return f;
}

// Wraps the text in double quotes and puts a backslash before each quote or backslash: a"b becomes
// "a\"b".
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Reads the file into "section.key" -> raw value, keys lower-cased.
errs::Error readFile(const std::string& path, std::map<std::string, Raw>& out,
                     std::set<std::string>& maps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // When the stream left errno at zero, ENOENT is reported.
    return errs::Error("open " + path + ": " + std::strerror(errno ? errno : ENOENT));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return errs::Error("read " + path + ": " + std::strerror(errno));
  YAML::Node root;
  try {
    root = YAML::Load(ss.str());
  } catch (const YAML::Exception& e) {
    return errs::Error(std::string("parse ") + path + ": " + e.what());
  }
  if (root.IsNull()) return {};  // an empty file sets nothing
  if (!root.IsMap()) return errs::Error("parse " + path + ": top level is not a mapping");
  try {
    for (const auto& sec : root) {
      std::string sname = lower(sec.first.as<std::string>());
      if (!sec.second.IsMap()) continue;  // not a section we know the shape of
      for (const auto& kv : sec.second) {
        std::string key = sname + "." + lower(kv.first.as<std::string>());
        const YAML::Node& v = kv.second;
        if (v.IsNull()) continue;  // "key:" with nothing is the same as leaving it out
        if (v.IsScalar()) {
          out[key] = v.Scalar();
        } else if (v.IsSequence()) {
          std::vector<std::string> list;
          for (const auto& e : v) {
            // A nested list or mapping inside a list is an error; null elements become empty
            // strings.
            if (!e.IsScalar() && !e.IsNull())
              return errs::Error(key + ": list elements must be plain values");
            list.push_back(e.IsNull() ? "" : e.Scalar());
          }
          out[key] = std::move(list);
        } else {
          maps.insert(key);  // an error only if a known key holds it
        }
      }
    }
  } catch (const YAML::Exception& e) {
    return errs::Error(std::string("parse ") + path + ": " + e.what());
  }
  return {};
}

// A List field takes either form: a YAML list as it is, or a single text, which is how every
// environment value arrives, split on commas. Every other kind refuses a list.
errs::Error assign(const Field& f, const Raw& raw, Config& cfg) {
  std::string name = std::string(f.section) + "." + f.key;
  void* p = f.target(cfg);
  if (f.kind == Kind::List) {
    auto& dst = *static_cast<std::vector<std::string>*>(p);
    if (auto* list = std::get_if<std::vector<std::string>>(&raw))
      dst = *list;
    else
      dst = SplitList(std::get<std::string>(raw));
    return {};
  }
  const auto* text = std::get_if<std::string>(&raw);
  if (!text) return errs::Error(name + ": cannot convert a list to a single value");
  switch (f.kind) {
    case Kind::Text:
      *static_cast<std::string*>(p) = *text;
      return {};
    case Kind::Int:
      if (!ParseInt(*text, *static_cast<int64_t*>(p)))
        return errs::Error(name + ": cannot parse " + quote(*text) + " as an integer");
      return {};
    case Kind::Bool:
      if (!ParseBool(*text, *static_cast<bool*>(p)))
        return errs::Error(name + ": cannot parse " + quote(*text) + " as a boolean");
      return {};
    case Kind::List:
      break;
  }
  return {};
}

}  // namespace

// Only exact matches count, and the empty string means false. Anything else, such as "yes" or "
// true", fails and leaves out unchanged.
bool ParseBool(std::string_view s, bool& out) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False", ""};
  for (auto* t : kTrue)
    if (s == t) return out = true, true;
  for (auto* f : kFalse)
    if (s == f) return out = false, true;
  return false;
}

// Takes an optional sign, an optional 0x or 0X prefix, then digits only: "-0x10" gives -16, while
// "12 " and "0x" alone fail. The magnitude is parsed unsigned, so "-9223372036854775808" still
// fits. Anything out of range fails and leaves out unchanged.
bool ParseInt(std::string_view s, int64_t& out) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  if (neg) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

// Splits at every comma and trims nothing: "a,,b" gives a, an empty item and b, "a," ends with an
// empty item, and an empty input gives an empty list.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    // When no comma is left, comma - start is huge and substr clamps it to the rest of the string.
    out.emplace_back(s.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

errs::Result<Config> Load(const std::string& path) {
  // A field that neither the file nor the environment sets keeps the value it is constructed with.
  Config cfg;  // the defaults
  std::map<std::string, Raw> file;
  std::set<std::string> maps;
  // An empty path skips the file, so only defaults and environment variables apply.
  if (!path.empty()) {
    if (auto err = readFile(path, file, maps)) return err;
  }
  for (const auto& f : fields()) {
    std::string name = std::string(f.section) + "." + f.key;
    // A mapping under a known key is an error even when an environment variable would supply the
    // value.
    if (maps.count(name)) return errs::Error(name + ": expected a value, found a mapping");
    auto it = file.find(name);
    bool in_file = it != file.end();
    // A key without default that the file leaves out is not looked up at all.
    if (!f.has_default && !in_file) continue;
    // For server.port this gives BLOG_SERVER_PORT.
    std::string var = "BLOG_" + upper(f.section) + "_" + upper(f.key);
    const char* env = std::getenv(var.c_str());
    // An empty variable counts as unset, so the file value is used instead.
    if (env && *env) {
      if (auto err = assign(f, Raw(std::string(env)), cfg)) return err;
    } else if (in_file) {
      if (auto err = assign(f, it->second, cfg)) return err;
    }
  }
  return cfg;
}

}  // namespace fablor::config
