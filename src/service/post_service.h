#pragma once
// Business rules of posts: authoring (rendering, excerpt, statistics, slug,
// status and publication time), classification with recounting, the public
// detail with neighbours and view counting, and the card shape of lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/errs.h"
#include "core/timeutil.h"
#include "model/model.h"
#include "repo/post_repo.h"
#include "repo/taxonomy_repo.h"
#include "service/view_counter.h"

namespace fablor::service {

// Create and update request (JSON keys as the field names in snake_case).
struct PostCreateReq {
  std::string Title;
  std::string Slug;
  std::string Excerpt;
  std::string ContentMD;
  std::string CoverURL;
  std::optional<uint64_t> CategoryID;
  std::optional<uint64_t> SeriesID;
  std::optional<int64_t> SeriesOrder;
  std::vector<uint64_t> TagIDs;
  std::string Status;
  bool IsTop = false;
  bool IsOriginal = false;
  std::string SourceName;
  std::string SourceURL;
  bool AllowComment = false;
  std::optional<timeutil::Time> ScheduledAt;
  std::optional<timeutil::Time> PublishedAt;
};

struct Brief {
  uint64_t ID = 0;
  std::string Name;
  std::string Slug;
};
using CatBrief = Brief;
using TagBrief = Brief;
using SerBrief = Brief;

// The element of every post list.
struct PostCard {
  uint64_t ID = 0;
  std::string Slug;
  std::string Title;
  std::string Excerpt;
  std::string CoverURL;
  std::optional<CatBrief> Category;    // when loaded and set
  std::vector<TagBrief> Tags;          // left out when empty
  std::optional<SerBrief> Series;      // when loaded and set
  std::optional<int64_t> SeriesOrder;  // only with Series
  bool IsTop = false;
  bool IsOriginal = false;
  uint64_t ViewCount = 0;
  uint64_t LikeCount = 0;
  uint64_t CommentCount = 0;
  int64_t ReadingTime = 0;
  int64_t WordCount = 0;
  std::optional<timeutil::Time> PublishedAt;  // always written, null when unset
  // Admin lists only: the owner's list tells drafts, schedules and edits apart.
  struct AdminState {
    std::string Status;
    std::optional<timeutil::Time> ScheduledAt;
    timeutil::Time UpdatedAt;
  };
  std::optional<AdminState> Admin;
};

struct PostDetail {
  model::Post post;
  std::optional<PostCard> prev;
  std::optional<PostCard> next;
};

struct CardPage {
  std::vector<PostCard> cards;
  int64_t total = 0;
};

boost::json::value ToJSON(const PostCard& c);
boost::json::value ToJSON(const PostDetail& d);
boost::json::array ToJSON(const std::vector<PostCard>& cards);

// Cards from stored posts, in order.
PostCard ToCard(const model::Post& p);

// The store offset of a page: size * (page - 1), saturating instead of
// overflowing for absurd page numbers.
int64_t PageOffset(int64_t page, int64_t size);

class PostService {
 public:
  // Writes that touch several tables (a post, its tags and the counts) run
  // as one transaction on `db`.
  PostService(db::Querier& db, repo::PostRepo& posts, repo::TaxonomyRepo& taxonomy,
              repo::NowFunc now = timeutil::Clock::now)
      : db_(db), posts_(posts), taxonomy_(taxonomy), now_(std::move(now)) {}

  errs::Result<CardPage> ListPublic(uint64_t category_id, uint64_t series_id, uint64_t tag_id,
                                    std::string_view keyword, std::string_view sort, int64_t page,
                                    int64_t size);
  errs::Result<std::vector<PostCard>> Top(int64_t limit);
  // The visible post with its neighbours; counts one view when asked (the
  // answer shows the count before it).
  errs::Result<PostDetail> Detail(std::string_view slug, bool count_view);
  // One view of the post: into `views` when set (written in batches), else
  // straight to the row.
  void CountView(uint64_t post_id);
  // Set once before serving; must outlive the service.
  void CountViewsIn(ViewCounter* views) { views_ = views; }
  errs::Result<CardPage> Search(std::string_view text, int64_t page, int64_t size);
  errs::Result<CardPage> AdminList(std::string_view status, std::string_view keyword, int64_t page,
                                   int64_t size);
  errs::Result<model::Post> AdminGet(uint64_t id);

  errs::Result<model::Post> Create(const PostCreateReq& req);
  errs::Result<model::Post> Update(uint64_t id, const PostCreateReq& req);
  errs::Error SetStatus(uint64_t id, const std::string& status,
                        std::optional<timeutil::Time> scheduled_at);
  errs::Error SetTop(uint64_t id, bool top);
  // Changes the parts named in `fields` ("category", "series", "tags").
  errs::Error SetTaxonomy(uint64_t id, std::optional<uint64_t> category_id,
                          std::optional<uint64_t> series_id, std::optional<int64_t> series_order,
                          const std::vector<uint64_t>& tag_ids,
                          const std::vector<std::string>& fields);
  errs::Error Delete(uint64_t id);
  // Publishes every due scheduled post and recounts; the number published.
  errs::Result<int64_t> PublishDue();
  bool SlugTaken(std::string_view slug, uint64_t exclude);

 private:
  // Fills the record from a request (shared by Create and Update).
  errs::Error buildPost(model::Post& post, const PostCreateReq& req) const;
  errs::Result<model::Post> load(uint64_t id);

  db::Querier& db_;
  repo::PostRepo& posts_;
  repo::TaxonomyRepo& taxonomy_;
  repo::NowFunc now_;
  ViewCounter* views_ = nullptr;
};

}  // namespace fablor::service
