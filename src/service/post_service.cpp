/*
 * Turns authoring requests into stored posts, and stored posts into the card and detail shapes the
 * routes send. Create and Update choose and check a slug, then fill the record through buildPost,
 * which renders the Markdown under a time limit. They then write the post, its tags and the
 * taxonomy recount in one transaction on db_; SetStatus, SetTaxonomy, Delete and PublishDue also
 * recount inside their transaction. A taken slug is caught twice, by SlugExists before the write
 * and by the unique index during it, and both end as ErrSlugTaken. Reads go straight to the post
 * repository, with list pages turned into offsets by PageOffset.
 */
#include "service/post_service.h"

#include <algorithm>
#include <limits>

#include <boost/json.hpp>

#include "service/content_clock.h"
#include "service/slug_rules.h"
#include "text/markdown.h"
#include "text/slug.h"

namespace fablor::service {

namespace json = boost::json;

namespace {

// Passed to the renderer as the length of the excerpt it derives; that excerpt is used only when
// the request leaves its own empty.
constexpr int kExcerptLen = 120;
// The longest a post body may take to render before the save is refused.
constexpr std::chrono::milliseconds kRenderLimit{10000};

// The shared JSON shape of a category, tag or series reference: id, name and slug only.
json::value briefJSON(const Brief& b) {
  return json::object{{"id", b.ID}, {"name", b.Name}, {"slug", b.Slug}};
}

// A write refused by the slug's unique index: another request took the slug
// between our check and our write. That is the same conflict as a taken slug.
errs::Error slugConflict(const errs::Error& err) {
  if (db::IsDuplicate(err)) return errs::ErrSlugTaken.WithCause(err);
  return err;
}

// Fixed segments of the post routes: a post with such a slug could never be
// opened (GET /api/v1/posts/top answers the pinned list).
bool reservedSlug(std::string_view s) { return s == "top"; }

// A typed slug is used as it is, when a URL can carry it; a derived one steps
// around the reserved segments.
errs::Result<std::string> chooseSlug(const std::string& typed, std::string_view title,
                                     std::string_view fallback) {
  // A typed slug is checked for path safety and for the reserved name and is otherwise kept
  // verbatim; it is never altered, so a bad one is refused with 400.
  if (!typed.empty()) {
    if (!PathSafeSlug(typed)) return UnsafeSlug();
    if (reservedSlug(typed)) return errs::BadRequest("标识（slug）“" + typed + "”为系统保留，请换一个");
    return typed;
  }
  std::string slug = text::Make(title, fallback);
  // A derived slug that comes out reserved is moved aside instead of refused: a title yielding
  // "top" becomes "top-1". Derived slugs are not run through PathSafeSlug here.
  if (reservedSlug(slug)) slug += "-1";
  return slug;
}

}  // namespace

// Optional parts are left out when absent: category, tags when the list is empty, series, and
// series_order unless a series is present. published_at is always written, through
// model::TimeJSON.
json::value ToJSON(const PostCard& c) {
  json::object o;
  o["id"] = c.ID;
  o["slug"] = c.Slug;
  o["title"] = c.Title;
  o["excerpt"] = c.Excerpt;
  o["cover_url"] = c.CoverURL;
  if (c.Category) o["category"] = briefJSON(*c.Category);
  if (!c.Tags.empty()) {
    json::array tags;
    for (const auto& t : c.Tags) tags.push_back(briefJSON(t));
    o["tags"] = std::move(tags);
  }
  if (c.Series) {
    o["series"] = briefJSON(*c.Series);
    if (c.SeriesOrder) o["series_order"] = *c.SeriesOrder;
  }
  o["is_top"] = c.IsTop;
  o["is_original"] = c.IsOriginal;
  o["view_count"] = c.ViewCount;
  o["like_count"] = c.LikeCount;
  o["comment_count"] = c.CommentCount;
  o["reading_time"] = c.ReadingTime;
  o["word_count"] = c.WordCount;
  o["published_at"] = model::TimeJSON(c.PublishedAt);
  return o;
}

json::array ToJSON(const std::vector<PostCard>& cards) {
  json::array out;
  out.reserve(cards.size());
  for (const auto& c : cards) out.push_back(ToJSON(c));
  return out;
}

json::value ToJSON(const PostDetail& d) {
  json::object o;
  o["post"] = model::ToJSON(d.post);
  // prev and next appear only when the post has such a neighbour.
  if (d.prev) o["prev"] = ToJSON(*d.prev);
  if (d.next) o["next"] = ToJSON(*d.next);
  return o;
}

// Only references the post has loaded are copied; SeriesOrder is kept only together with a loaded
// series, and Admin is left unset.
PostCard ToCard(const model::Post& p) {
  PostCard c;
  c.ID = p.ID;
  c.Slug = p.Slug;
  c.Title = p.Title;
  c.Excerpt = p.Excerpt;
  c.CoverURL = p.CoverURL;
  if (p.CategoryRef)
    c.Category = Brief{p.CategoryRef->ID, p.CategoryRef->Name, p.CategoryRef->Slug};
  if (p.SeriesRef) {
    c.Series = Brief{p.SeriesRef->ID, p.SeriesRef->Name, p.SeriesRef->Slug};
    c.SeriesOrder = p.SeriesOrder;
  }
  c.Tags.reserve(p.Tags.size());
  for (const auto& t : p.Tags) c.Tags.push_back({t.ID, t.Name, t.Slug});
  c.IsTop = p.IsTop;
  c.IsOriginal = p.IsOriginal;
  c.ViewCount = p.ViewCount;
  c.LikeCount = p.LikeCount;
  c.CommentCount = p.CommentCount;
  c.ReadingTime = p.ReadingTime;
  c.WordCount = p.WordCount;
  c.PublishedAt = p.PublishedAt;
  return c;
}

int64_t PageOffset(int64_t page, int64_t size) {
  // Page numbers of 1 or below, and a non-positive size, start at 0. Example: page 3 with size 20
  // gives 2 * 20 = 40.
  if (page <= 1 || size <= 0) return 0;
  // Checked before multiplying so the product cannot overflow: when page - 1 exceeds max / size,
  // the largest int64 is returned instead.
  if (page - 1 > std::numeric_limits<int64_t>::max() / size)
    return std::numeric_limits<int64_t>::max();
  return (page - 1) * size;
}

namespace {
CardPage toCards(repo::PostPage&& page) {
  CardPage out;
  // total is the count the store reports for the whole query, not the number of cards on this
  // page.
  out.total = page.total;
  out.cards.reserve(page.posts.size());
  for (const auto& p : page.posts) out.cards.push_back(ToCard(p));
  return out;
}
}  // namespace

errs::Result<CardPage> PostService::ListPublic(uint64_t category_id, uint64_t series_id,
                                               uint64_t tag_id, std::string_view keyword,
                                               std::string_view sort, int64_t page, int64_t size) {
  auto r = posts_.ListPublic(category_id, series_id, tag_id, keyword, sort, PageOffset(page, size),
                             size);
  if (!r) return r.error();
  return toCards(std::move(*r));
}

errs::Result<std::vector<PostCard>> PostService::Top(int64_t limit) {
  auto r = posts_.Top(limit);
  if (!r) return r.error();
  std::vector<PostCard> out;
  out.reserve(r->size());
  for (const auto& p : *r) out.push_back(ToCard(p));
  return out;
}

errs::Result<PostDetail> PostService::Detail(std::string_view slug, bool count_view) {
  auto found = posts_.GetBySlug(slug);
  if (!found) return found.error();
  // A lookup that finds no row is ErrNotFound; a store error is passed on as it is.
  if (!*found) return errs::ErrNotFound;
  PostDetail d;
  d.post = std::move(**found);
  // The view is counted after the post was read, so the returned ViewCount does not include it.
  if (count_view) posts_.IncrView(d.post.ID);
  auto n = posts_.Adjacent(d.post);
  if (n.prev) d.prev = ToCard(*n.prev);
  if (n.next) d.next = ToCard(*n.next);
  return d;
}

errs::Result<CardPage> PostService::Search(std::string_view text, int64_t page, int64_t size) {
  auto r = posts_.Search(text, PageOffset(page, size), size);
  if (!r) return r.error();
  return toCards(std::move(*r));
}

errs::Result<CardPage> PostService::AdminList(std::string_view status, std::string_view keyword,
                                              int64_t page, int64_t size) {
  auto r = posts_.ListAdmin(status, keyword, PageOffset(page, size), size);
  if (!r) return r.error();
  return toCards(std::move(*r));
}

errs::Result<model::Post> PostService::AdminGet(uint64_t id) {
  auto r = posts_.GetByID(id);
  if (!r) return r.error();
  if (!*r) return errs::ErrNotFound;
  return std::move(**r);
}

errs::Result<model::Post> PostService::load(uint64_t id) {
  auto r = posts_.GetByID(id);
  // Unlike AdminGet, a store failure and a missing row both become ErrNotFound here.
  if (!r || !*r) return errs::ErrNotFound;
  return std::move(**r);
}

errs::Error PostService::buildPost(model::Post& post, const PostCreateReq& req) const {
  // Each copied field overwrites the record, so on Update a field left empty in the request clears
  // the stored one. Slug, and the dates outside the cases below, are not set from here.
  post.Title = req.Title;
  post.Excerpt = req.Excerpt;
  post.CoverURL = req.CoverURL;
  post.CategoryID = req.CategoryID;
  post.SeriesID = req.SeriesID;
  post.SeriesOrder = req.SeriesOrder;
  post.IsTop = req.IsTop;
  post.IsOriginal = req.IsOriginal;
  post.SourceName = req.SourceName;
  post.SourceURL = req.SourceURL;
  post.AllowComment = req.AllowComment;
  post.ContentMD = req.ContentMD;

  // In a worker of its own with a time limit: a pathological body is refused
  // instead of holding a thread, or other authors' renders, for minutes.
  auto rendered = text::RenderBounded(req.ContentMD, kExcerptLen, kRenderLimit);
  // A render that fails or overruns kRenderLimit returns here, before any write, leaving the
  // record partly filled.
  if (!rendered) return rendered.error();
  text::Rendered& r = *rendered;
  post.ContentHTML = std::move(r.html);
  post.ContentText = std::move(r.plain);
  // An excerpt typed by the author wins. The rendered one is used only when the request's excerpt
  // is empty, on Update as well.
  if (post.Excerpt.empty()) post.Excerpt = std::move(r.excerpt);
  post.WordCount = r.stats.words;
  post.ReadingTime = r.stats.reading_minutes;

  // An empty status means draft.
  post.Status = req.Status.empty() ? "draft" : req.Status;
  // An explicit publication time always wins. Otherwise a published post gets the current time
  // only if it has none yet, so re-saving a loaded post keeps its first publication time.
  if (req.PublishedAt) {
    post.PublishedAt = db::ToMillis(*req.PublishedAt);
  } else if (post.Status == "published" && !post.PublishedAt) {
    post.PublishedAt = repo::nowMillis(now_);
  }
  // ScheduledAt is set only for scheduled posts, and is cleared when such a request carries no
  // time; any other status leaves the loaded value as it is.
  if (post.Status == "scheduled") {
    post.ScheduledAt =
        req.ScheduledAt ? std::optional(db::ToMillis(*req.ScheduledAt)) : std::nullopt;
  }
  return {};
}

errs::Result<model::Post> PostService::Create(const PostCreateReq& req) {
  auto chosen = chooseSlug(req.Slug, req.Title, text::FallbackSlugs(localClock(now_)).Post());
  if (!chosen) return chosen.error();
  std::string slug = std::move(*chosen);
  // Create has no id of its own and passes 0 as the id to exclude. A race past this check is
  // caught by the unique index inside the transaction and mapped by slugConflict.
  if (posts_.SlugExists(slug, 0)) return errs::ErrSlugTaken;
  model::Post post;
  post.Slug = std::move(slug);
  if (auto err = buildPost(post, req)) return err;
  // The post row, its tags and the recount commit or fail together. ReplaceTags uses post.ID after
  // Create, so the insert must come first.
  auto err = db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    auto posts = posts_.On(tx);
    if (auto err = posts.Create(post)) return slugConflict(err);
    // With no tag ids, ReplaceTags is skipped on creation.
    if (!req.TagIDs.empty())
      if (auto err = posts.ReplaceTags(post.ID, req.TagIDs)) return err;
    taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
  if (err) return err;
  return post;
}

errs::Result<model::Post> PostService::Update(uint64_t id, const PostCreateReq& req) {
  auto loaded = load(id);
  if (!loaded) return loaded.error();
  model::Post post = std::move(*loaded);
  // With an empty typed slug the slug is derived from the title again, so a changed title changes
  // the slug; the stored slug serves only as the fallback.
  auto chosen = chooseSlug(req.Slug, req.Title, post.Slug);
  if (!chosen) return chosen.error();
  std::string slug = std::move(*chosen);
  // Excluding id keeps the post from colliding with its own current slug.
  if (posts_.SlugExists(slug, id)) return errs::ErrSlugTaken;
  post.Slug = std::move(slug);
  if (auto err = buildPost(post, req)) return err;
  auto err = db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    auto posts = posts_.On(tx);
    if (auto err = posts.Update(post)) return slugConflict(err);
    // Unlike Create, ReplaceTags runs here even for an empty list, so the request's tags replace
    // the stored set.
    if (auto err = posts.ReplaceTags(id, req.TagIDs)) return err;
    taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
  if (err) return err;
  // The answer shows the post as saved, tags and their names included.
  return load(id);
}

errs::Error PostService::SetStatus(uint64_t id, const std::string& status,
                                   std::optional<timeutil::Time> scheduled_at) {
  auto loaded = load(id);
  if (!loaded) return loaded.error();
  model::Post& post = *loaded;
  post.Status = status;
  // Only a move to scheduled touches ScheduledAt, clearing it when no time is given. A move to
  // published stamps PublishedAt only if it was never set.
  if (status == "scheduled")
    post.ScheduledAt = scheduled_at ? std::optional(db::ToMillis(*scheduled_at)) : std::nullopt;
  if (status == "published" && !post.PublishedAt) post.PublishedAt = repo::nowMillis(now_);
  // A status change can move the post in or out of every count.
  return db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    // The whole row is written back, so a slug clash reported by the index still maps to
    // ErrSlugTaken.
    if (auto err = posts_.On(tx).Update(post)) return slugConflict(err);
    taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
}

errs::Error PostService::SetTop(uint64_t id, bool top) {
  auto loaded = load(id);
  if (!loaded) return loaded.error();
  loaded->IsTop = top;
  // A single-row write outside any transaction, with no recount.
  return slugConflict(posts_.Update(*loaded));
}

errs::Error PostService::SetTaxonomy(uint64_t id, std::optional<uint64_t> category_id,
                                     std::optional<uint64_t> series_id,
                                     std::optional<int64_t> series_order,
                                     const std::vector<uint64_t>& tag_ids,
                                     const std::vector<std::string>& fields) {
  auto loaded = load(id);
  if (!loaded) return loaded.error();
  model::Post& post = *loaded;
  bool changed = false;
  // Names other than category, series and tags are ignored. Series id and order are always set
  // together, so naming series with no order clears the order.
  for (const auto& f : fields) {
    if (f == "series") {
      post.SeriesID = series_id;
      post.SeriesOrder = series_order;
      changed = true;
    } else if (f == "category") {
      post.CategoryID = category_id;
      changed = true;
    }
  }
  return db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    auto posts = posts_.On(tx);
    // The row is written only when category or series was named. Tags are replaced separately,
    // once for each "tags" entry in fields.
    if (changed)
      if (auto err = posts.Update(post)) return slugConflict(err);
    for (const auto& f : fields)
      if (f == "tags")
        if (auto err = posts.ReplaceTags(id, tag_ids)) return err;
    // Since changed implies a non-empty list, the recount runs whenever fields is non-empty.
    if (changed || !fields.empty()) taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
}

errs::Error PostService::Delete(uint64_t id) {
  return db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    // The soft deletion and the recount share one transaction, so the recount sees the deletion.
    if (auto err = posts_.On(tx).SoftDelete(id)) return err;
    taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
}

errs::Result<int64_t> PostService::PublishDue() {
  int64_t n = 0;
  auto err = db_.InTransaction([&](db::Querier& tx) -> errs::Error {
    auto r = posts_.On(tx).PublishDue();
    if (!r) return r.error();
    n = *r;
    // Counts are recomputed only when at least one post was published. n is copied out of the
    // transaction and returned only if it commits.
    if (n > 0) taxonomy_.On(tx).RecalcPostCounts();
    return {};
  });
  if (err) return err;
  return n;
}

bool PostService::SlugTaken(std::string_view slug, uint64_t exclude) {
  return posts_.SlugExists(slug, exclude);
}

}  // namespace fablor::service
