// libFuzzer target: JSON binding of admin request bodies. Every reader runs
// over every key the admin bodies use, so each JSON type meets each reader;
// nothing may crash, and a failed decode is reported, never thrown.
#include <cstdint>
#include <string>
#include <string_view>

#include "handler/bind.h"
#include "http/context.h"

using namespace fablor;

namespace {
constexpr std::string_view kKeys[] = {
    "title",       "slug",        "content_md",   "summary",      "category_id", "series_id",
    "series_order", "tag_ids",    "is_top",       "is_original",  "allow_comment", "status",
    "scheduled_at", "published_at", "name",       "description",  "sort_order",  "fields",
    "ids",         "key",         "value",        "url",          "email",       "password",
    "cover",       "Title",       "TAG_IDS",      "",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::Context c;
  c.req.body.assign(reinterpret_cast<const char*>(data), size);
  handler::Binder b(c);
  if (!b.ok()) return 0;
  for (auto key : kKeys) {
    auto s = b.String(key);
    b.Required(s);
    b.MaxLen(s, 8);
    (void)b.Int(key);
    (void)b.Uint(key);
    (void)b.Bool(key);
    (void)b.UintArray(key);
    (void)b.StringArray(key);
    (void)b.Time(key);
    (void)b.Has(key);
    if (s) (void)handler::CodePoints(*s);
  }
  return 0;
}
