/*
 * Registers and implements the administration endpoints for posts, categories, tags and series,
 * each one a thin step from the request to PostService or TaxonomyService. A handler binds the
 * JSON body through a Binder, which collects every failure so that all fields are read before
 * valid() or ok() decides; the shape is then checked against column sizes, and for posts the
 * referenced category, series and tags are looked up. Service results go back through answerOK,
 * answerRecord or answerList, which turn an error into a failure response and a record into JSON.
 */
#include "handler/admin_content.h"

#include <algorithm>
#include <unordered_set>

#include <boost/json.hpp>

#include "handler/bind.h"
#include "handler/public_content.h"
#include "http/pagination.h"
#include "http/response.h"

namespace fablor::handler {

void AdminContent::Register(http::Routes& r) {
  // Each route captures `this`, so the AdminContent object must outlive the route table.
  auto add = [&](const char* method, const char* path, void (AdminContent::*m)(http::Context&)) {
    r.Add({.method = method, .path = path, .group = http::Group::kAdmin,
           .handler = [this, m](http::Context& c) { (this->*m)(c); }});
  };
  using A = AdminContent;
  add("GET", "/api/v1/admin/posts", &A::ListPosts);
  add("GET", "/api/v1/admin/posts/:id", &A::GetPost);
  add("POST", "/api/v1/admin/posts", &A::CreatePost);
  add("PUT", "/api/v1/admin/posts/:id", &A::UpdatePost);
  add("PATCH", "/api/v1/admin/posts/:id/status", &A::SetPostStatus);
  add("PATCH", "/api/v1/admin/posts/:id/top", &A::SetPostTop);
  add("PATCH", "/api/v1/admin/posts/:id/taxonomy", &A::SetPostTaxonomy);
  add("DELETE", "/api/v1/admin/posts/:id", &A::DeletePost);
  add("GET", "/api/v1/admin/posts/check-slug", &A::CheckSlug);
  add("GET", "/api/v1/admin/categories", &A::Categories);
  add("POST", "/api/v1/admin/categories", &A::CreateCategory);
  add("PUT", "/api/v1/admin/categories/:id", &A::UpdateCategory);
  add("DELETE", "/api/v1/admin/categories/:id", &A::DeleteCategory);
  add("GET", "/api/v1/admin/tags", &A::Tags);
  add("POST", "/api/v1/admin/tags", &A::CreateTag);
  add("PUT", "/api/v1/admin/tags/:id", &A::UpdateTag);
  add("DELETE", "/api/v1/admin/tags/:id", &A::DeleteTag);
  add("GET", "/api/v1/admin/series", &A::Series);
  add("POST", "/api/v1/admin/series", &A::CreateSeries);
  add("PUT", "/api/v1/admin/series/:id", &A::UpdateSeries);
  add("DELETE", "/api/v1/admin/series/:id", &A::DeleteSeries);
}

namespace json = boost::json;

namespace {

constexpr const char* kPostInvalid = "参数校验失败";
constexpr const char* kBadParam = "参数错误";

// Sizes of the columns the text lands in, in characters. MySQL refuses longer
// values outright; SQLite would keep them, so both engines get the same rule.
constexpr size_t kPostSlug = 160, kPostExcerpt = 500, kPostCover = 500, kPostStatus = 20,
                 kPostSourceName = 100, kPostSourceURL = 500;
constexpr size_t kCategoryName = 50, kCategorySlug = 80, kCategoryDescription = 255;
constexpr size_t kTagName = 40, kTagSlug = 60;
constexpr size_t kSeriesName = 80, kSeriesSlug = 90, kSeriesDescription = 500, kSeriesCover = 500;

void badRequest(http::Context& c, const char* message) {
  response::Fail(c, errs::BadRequest(message));
}

void answerOK(http::Context& c, const errs::Error& err) {
  if (err) return response::Fail(c, err);
  response::OK(c, json::object{{"ok", true}});
}

template <class T>
void answerRecord(http::Context& c, const errs::Result<T>& r, bool created = false) {
  // A failed result is answered with its own error; `created` only chooses 201 over 200 for a
  // success.
  if (!r) return response::Fail(c, r.error());
  if (created) return response::Created(c, model::ToJSON(*r));
  response::OK(c, model::ToJSON(*r));
}

template <class T>
void answerList(http::Context& c, const errs::Result<std::vector<T>>& list) {
  if (!list) return response::Fail(c, list.error());
  json::array out;
  out.reserve(list->size());
  for (const auto& v : *list) out.push_back(model::ToJSON(v));
  response::OK(c, out);
}

// Optional text of at most `max` characters; "" when missing.
std::string text(Binder& b, std::string_view key, size_t max) {
  // MaxLen is given the optional as it is, so a missing field is not an error here and becomes "".
  auto v = b.String(key);
  b.MaxLen(v, max);
  return v.value_or("");
}

// Name of a category, tag or series: required on creation only, where an
// empty name on update means "keep the current one".
std::string name(Binder& b, size_t max, bool required) {
  auto v = b.String("name");
  if (required) b.Required(v);
  b.MaxLen(v, max);
  return v.value_or("");
}

// The same id twice would break the post-tag key; once is what was meant.
std::vector<uint64_t> uniqueIDs(std::vector<uint64_t> ids) {
  std::unordered_set<uint64_t> seen;
  // insert reports false for an id already seen, so the first occurrence of each id is kept in its
  // original order: {3, 1, 3, 2, 1} gives {3, 1, 2}.
  std::erase_if(ids, [&](uint64_t id) { return !seen.insert(id).second; });
  return ids;
}

std::optional<service::PostCreateReq> bindPost(Binder& b) {
  service::PostCreateReq r;
  // Only the title is required; every other field may be missing and takes its empty, zero or
  // false default.
  auto title = b.String("title");
  b.Required(title);
  b.MaxLen(title, 200);
  r.Title = title.value_or("");
  r.Slug = text(b, "slug", kPostSlug);
  r.Excerpt = text(b, "excerpt", kPostExcerpt);
  // The body text has no length check, unlike the other text fields.
  r.ContentMD = b.String("content_md").value_or("");
  r.CoverURL = text(b, "cover_url", kPostCover);
  r.CategoryID = b.Uint("category_id");
  r.SeriesID = b.Uint("series_id");
  r.SeriesOrder = b.Int("series_order");
  r.TagIDs = uniqueIDs(b.UintArray("tag_ids").value_or(std::vector<uint64_t>{}));
  r.Status = text(b, "status", kPostStatus);
  r.IsTop = b.Bool("is_top").value_or(false);
  r.IsOriginal = b.Bool("is_original").value_or(false);
  r.SourceName = text(b, "source_name", kPostSourceName);
  r.SourceURL = text(b, "source_url", kPostSourceURL);
  r.AllowComment = b.Bool("allow_comment").value_or(false);
  r.ScheduledAt = b.Time("scheduled_at");
  r.PublishedAt = b.Time("published_at");
  // Checked once at the end, after all fields are bound, so one failing field rejects the whole
  // request.
  if (!b.valid()) return std::nullopt;
  return r;
}

struct CategoryReq {
  std::string name, slug, description;
  int64_t sort_order = 0;
};

// `create` makes the name required; the slug and description are optional either way and the sort
// order defaults to 0.
std::optional<CategoryReq> bindCategory(Binder& b, bool create) {
  CategoryReq r;
  r.name = name(b, kCategoryName, create);
  r.slug = text(b, "slug", kCategorySlug);
  r.description = text(b, "description", kCategoryDescription);
  r.sort_order = b.Int("sort_order").value_or(0);
  if (!b.valid()) return std::nullopt;
  return r;
}

struct TagReq {
  std::string name, slug;
};

std::optional<TagReq> bindTag(Binder& b, bool create) {
  TagReq r;
  r.name = name(b, kTagName, create);
  r.slug = text(b, "slug", kTagSlug);
  if (!b.valid()) return std::nullopt;
  return r;
}

struct SeriesReq {
  std::string name, slug, description, cover_url;
};

std::optional<SeriesReq> bindSeries(Binder& b, bool create) {
  SeriesReq r;
  r.name = name(b, kSeriesName, create);
  r.slug = text(b, "slug", kSeriesSlug);
  r.description = text(b, "description", kSeriesDescription);
  r.cover_url = text(b, "cover_url", kSeriesCover);
  if (!b.valid()) return std::nullopt;
  return r;
}

// Whether every wanted id is among the records of the list.
template <class T>
errs::Result<bool> allKnown(const errs::Result<std::vector<T>>& list,
                            const std::vector<uint64_t>& wanted) {
  // A failure to load the list is passed on unchanged, so it is answered as that error rather than
  // as a bad request.
  if (!list) return list.error();
  std::unordered_set<uint64_t> have;
  for (const auto& rec : *list) have.insert(rec.ID);
  // An empty `wanted` list counts as all known.
  return std::all_of(wanted.begin(), wanted.end(), [&](uint64_t id) { return have.count(id) > 0; });
}

bool named(const std::vector<std::string>& fields, std::string_view field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

}  // namespace

errs::Error AdminContent::checkRefs(const std::optional<uint64_t>& category_id,
                                    const std::optional<uint64_t>& series_id,
                                    const std::vector<uint64_t>& tag_ids, const char* message) {
  // Turns a lookup into an error: a failed lookup keeps its own error, and an unknown id becomes a
  // bad request with `message`.
  auto check = [&](errs::Result<bool> known) -> errs::Error {
    if (!known) return known.error();
    return *known ? errs::Error{} : errs::Error(errs::BadRequest(message));
  };
  // Each kind of reference loads its whole list only when something of that kind was given, and
  // the first missing kind stops the check.
  if (category_id)
    if (auto err = check(allKnown(taxonomy_.Categories(), {*category_id}))) return err;
  if (series_id)
    if (auto err = check(allKnown(taxonomy_.Series(), {*series_id}))) return err;
  if (!tag_ids.empty())
    if (auto err = check(allKnown(taxonomy_.Tags(), tag_ids))) return err;
  return {};
}

void AdminContent::ListPosts(http::Context& c) {
  // Status and keyword are passed through ValidUTF8 before they reach the service.
  auto [page, size] = pagination::Parse(c);
  auto r = posts_.AdminList(ValidUTF8(c.req.Query("status")), ValidUTF8(c.req.Query("keyword")),
                            page, size);
  if (!r) return response::Fail(c, r.error());
  response::Paged(c, service::ToJSON(r->cards), page, size, r->total);
}

void AdminContent::GetPost(http::Context& c) { answerRecord(c, posts_.AdminGet(idParam(c))); }

void AdminContent::CreatePost(http::Context& c) {
  Binder b(c);
  auto req = bindPost(b);
  if (!req) return badRequest(c, kPostInvalid);
  // References are checked before the write so that an unknown id is a client error.
  if (auto err = checkRefs(req->CategoryID, req->SeriesID, req->TagIDs, kPostInvalid))
    return response::Fail(c, err);
  answerRecord(c, posts_.Create(*req), true);
}

void AdminContent::UpdatePost(http::Context& c) {
  Binder b(c);
  auto req = bindPost(b);
  if (!req) return badRequest(c, kPostInvalid);
  // Like CreatePost, except that the id comes from the path and the answer is 200.
  if (auto err = checkRefs(req->CategoryID, req->SeriesID, req->TagIDs, kPostInvalid))
    return response::Fail(c, err);
  answerRecord(c, posts_.Update(idParam(c), *req));
}

void AdminContent::SetPostStatus(http::Context& c) {
  Binder b(c);
  auto status = b.String("status");
  b.Required(status);
  b.MaxLen(status, kPostStatus);
  auto scheduled_at = b.Time("scheduled_at");
  if (!b.valid()) return badRequest(c, kBadParam);
  // Dereferencing `status` is reached only when valid() holds, which needs Required to have
  // passed.
  answerOK(c, posts_.SetStatus(idParam(c), *status, scheduled_at));
}

void AdminContent::SetPostTop(http::Context& c) {
  Binder b(c);
  auto top = b.Bool("is_top");
  if (!b.ok()) return badRequest(c, kBadParam);
  // A missing "is_top" clears the flag.
  answerOK(c, posts_.SetTop(idParam(c), top.value_or(false)));
}

void AdminContent::SetPostTaxonomy(http::Context& c) {
  Binder b(c);
  auto category_id = b.Uint("category_id");
  auto series_id = b.Uint("series_id");
  auto series_order = b.Int("series_order");
  auto tag_ids = uniqueIDs(b.UintArray("tag_ids").value_or(std::vector<uint64_t>{}));
  auto fields = b.StringArray("fields").value_or(std::vector<std::string>{});
  if (!b.ok()) return badRequest(c, kBadParam);
  // Only the parts that will change need to exist.
  if (auto err = checkRefs(named(fields, "category") ? category_id : std::nullopt,
                           named(fields, "series") ? series_id : std::nullopt,
                           named(fields, "tags") ? tag_ids : std::vector<uint64_t>{}, kBadParam))
    return response::Fail(c, err);
  // The whole body and `fields` go to the service, which decides which parts are written.
  answerOK(c,
           posts_.SetTaxonomy(idParam(c), category_id, series_id, series_order, tag_ids, fields));
}

void AdminContent::DeletePost(http::Context& c) { answerOK(c, posts_.Delete(idParam(c))); }

void AdminContent::CheckSlug(http::Context& c) {
  // Both query values are read without Binder, so a missing or unparsable id is whatever ParseUint
  // returns for it.
  bool taken = posts_.SlugTaken(ValidUTF8(c.req.Query("slug")), ParseUint(c.req.Query("id")));
  response::OK(c, json::object{{"taken", taken}});
}

void AdminContent::Categories(http::Context& c) { answerList(c, taxonomy_.Categories()); }

void AdminContent::CreateCategory(http::Context& c) {
  Binder b(c);
  auto r = bindCategory(b, true);
  if (!r) return badRequest(c, kBadParam);
  // The name is required here, while UpdateCategory binds with `create` false.
  answerRecord(c, taxonomy_.CreateCategory(r->name, r->slug, r->description, r->sort_order), true);
}

void AdminContent::UpdateCategory(http::Context& c) {
  Binder b(c);
  auto r = bindCategory(b, false);
  if (!r) return badRequest(c, kBadParam);
  answerRecord(
      c, taxonomy_.UpdateCategory(idParam(c), r->name, r->slug, r->description, r->sort_order));
}

void AdminContent::DeleteCategory(http::Context& c) {
  answerOK(c, taxonomy_.DeleteCategory(idParam(c)));
}

void AdminContent::Tags(http::Context& c) { answerList(c, taxonomy_.Tags()); }

void AdminContent::CreateTag(http::Context& c) {
  Binder b(c);
  auto r = bindTag(b, true);
  if (!r) return badRequest(c, kBadParam);
  // The answer is 201 even when the service hands back an existing tag of that name.
  answerRecord(c, taxonomy_.CreateTag(r->name, r->slug), true);
}

void AdminContent::UpdateTag(http::Context& c) {
  Binder b(c);
  auto r = bindTag(b, false);
  if (!r) return badRequest(c, kBadParam);
  answerRecord(c, taxonomy_.UpdateTag(idParam(c), r->name, r->slug));
}

void AdminContent::DeleteTag(http::Context& c) { answerOK(c, taxonomy_.DeleteTag(idParam(c))); }

void AdminContent::Series(http::Context& c) { answerList(c, taxonomy_.Series()); }

void AdminContent::CreateSeries(http::Context& c) {
  Binder b(c);
  auto r = bindSeries(b, true);
  if (!r) return badRequest(c, kBadParam);
  answerRecord(c, taxonomy_.CreateSeries(r->name, r->slug, r->description, r->cover_url), true);
}

void AdminContent::UpdateSeries(http::Context& c) {
  Binder b(c);
  auto r = bindSeries(b, false);
  if (!r) return badRequest(c, kBadParam);
  // An empty name is passed through to the service as it is, as for categories and tags.
  answerRecord(c,
               taxonomy_.UpdateSeries(idParam(c), r->name, r->slug, r->description, r->cover_url));
}

void AdminContent::DeleteSeries(http::Context& c) {
  // The outcome is only the service's error or {"ok": true}; nothing about the deleted record is
  // returned.
  answerOK(c, taxonomy_.DeleteSeries(idParam(c)));
}

}  // namespace fablor::handler
