#include "handler/public_content.h"

#include "core/utf8.h"

#include <charconv>

#include <boost/json.hpp>

#include "http/pagination.h"
#include "http/response.h"

namespace fablor::handler {

void PublicContent::Register(http::Routes& r) {
  // Every answer is kept in the response cache: they depend on the target and
  // the stored posts alone. For search this is what makes a query matching
  // most of a large blog cheap the second time; the first pays the index.
  auto get = [&](const char* path, void (PublicContent::*m)(http::Context&)) {
    r.Add({.method = "GET", .path = path, .group = http::Group::kApi,
           .handler = [this, m](http::Context& c) { (this->*m)(c); },
           .cacheable = true});
  };
  get("/api/v1/posts", &PublicContent::ListPosts);
  get("/api/v1/posts/top", &PublicContent::TopPosts);
  get("/api/v1/posts/:slug", &PublicContent::PostDetail);
  get("/api/v1/search", &PublicContent::Search);
  get("/api/v1/categories", &PublicContent::Categories);
  get("/api/v1/tags", &PublicContent::Tags);
  get("/api/v1/series", &PublicContent::Series);
  get("/api/v1/series/:slug", &PublicContent::SeriesDetail);
}

namespace json = boost::json;

namespace {

// The application code of a 503 (the server is busy, not failing).
constexpr int kBusy = 5003;

std::string query(const http::Context& c, std::string_view key) {
  return ValidUTF8(c.req.Query(key));
}

// The id of the record whose slug is exactly `slug`, or `fallback` when none
// has it or the list cannot be read.
template <class List>
uint64_t idBySlug(List list, const std::string& slug, uint64_t fallback) {
  if (slug.empty() || !list) return fallback;
  for (const auto& rec : *list)
    if (rec.Slug == slug) return rec.ID;
  return fallback;
}

template <class T>
json::array toArray(const std::vector<T>& items) {
  json::array out;
  out.reserve(items.size());
  for (const auto& v : items) out.push_back(model::ToJSON(v));
  return out;
}

template <class List>
void answerList(http::Context& c, const List& list) {
  if (!list) return response::Fail(c, list.error());
  response::OK(c, toArray(*list));
}

}  // namespace

void PublicContent::ListPosts(http::Context& c) {
  auto [page, size] = pagination::Parse(c);
  std::string keyword = query(c, "keyword");
  std::string sort = c.req.HasQuery("sort") ? query(c, "sort") : "latest";
  uint64_t category_id = ParseID(c.req.Query("category_id"));
  uint64_t series_id = ParseID(c.req.Query("series_id"));
  uint64_t tag_id = ParseID(c.req.Query("tag_id"));
  if (auto slug = query(c, "category"); !slug.empty())
    category_id = idBySlug(taxonomy_.Categories(), slug, category_id);
  if (auto slug = query(c, "tag"); !slug.empty()) tag_id = idBySlug(taxonomy_.Tags(), slug, tag_id);
  if (auto slug = query(c, "series"); !slug.empty())
    series_id = idBySlug(taxonomy_.Series(), slug, series_id);

  auto r = posts_.ListPublic(category_id, series_id, tag_id, keyword, sort, page, size);
  if (!r) return response::Fail(c, r.error());
  response::Paged(c, service::ToJSON(r->cards), page, size, r->total);
}

void PublicContent::TopPosts(http::Context& c) {
  auto r = posts_.Top(5);
  if (!r) return response::Fail(c, r.error());
  response::OK(c, service::ToJSON(*r));
}

void PublicContent::PostDetail(http::Context& c) {
  auto r = posts_.Detail(ValidUTF8(c.Param("slug")), true);
  if (!r) return response::Fail(c, r.error());
  // The same answer served again from the cache still counts its view.
  c.on_cache_hit = [svc = &posts_, id = r->post.ID] { svc->CountView(id); };
  response::OK(c, service::ToJSON(*r));
}

void PublicContent::Search(http::Context& c) {
  std::string q = query(c, "q");
  if (q.empty()) return response::OK(c, json::object{{"items", json::array()}, {"total", 0}});
  auto [page, size] = pagination::Parse(c);
  if (!search_slots_.try_acquire_for(kSearchWait)) {
    c.res.headers.Set("Retry-After", "2");
    return response::Abort(c, 503, kBusy, "搜索的人有点多，请稍后再试");
  }
  struct Release {
    std::counting_semaphore<kSearchSlots>& slots;
    ~Release() { slots.release(); }
  } release{search_slots_};
  auto r = posts_.Search(q, page, size);
  if (!r) return response::Fail(c, r.error());
  response::Paged(c, service::ToJSON(r->cards), page, size, r->total);
}

void PublicContent::Categories(http::Context& c) { answerList(c, taxonomy_.Categories()); }
void PublicContent::Tags(http::Context& c) { answerList(c, taxonomy_.Tags()); }
void PublicContent::Series(http::Context& c) { answerList(c, taxonomy_.Series()); }

void PublicContent::SeriesDetail(http::Context& c) {
  auto r = taxonomy_.SeriesWithPosts(ValidUTF8(c.Param("slug")));
  if (!r) return response::Fail(c, r.error());
  response::OK(c, json::object{{"series", model::ToJSON(r->series)}, {"posts", toArray(r->posts)}});
}

}  // namespace fablor::handler
