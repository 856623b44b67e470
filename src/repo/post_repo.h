#pragma once
// The posts table and its post_tags links: what readers may see (the
// published scope), the public and admin queries, neighbours, search, view
// counting, soft deletion and scheduled publishing.
//
// "now" always comes from the server clock (injectable for tests) and is bound
// as an instant; times are stored as UTC, so comparisons are comparisons of
// instants whatever zone a client wrote them in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errs.h"
#include "db/db.h"
#include "model/model.h"
#include "repo/content_rows.h"

namespace fablor::repo {

// A page of posts and the number of rows matching without paging.
struct PostPage {
  std::vector<model::Post> posts;
  int64_t total = 0;
};

struct Neighbours {
  std::optional<model::Post> prev;
  std::optional<model::Post> next;
};

// Keywords are LIKE patterns ("%" and "_" act as wildcards). A pattern this
// long can no longer be matched sensibly and SQLite refuses very long ones;
// such keywords match nothing and no statement runs.
inline constexpr size_t kMaxKeywordBytes = 2000;

class PostRepo {
 public:
  explicit PostRepo(db::Querier& q, NowFunc now = timeutil::Clock::now)
      : q_(&q), now_(std::move(now)) {}
  // The same repository running on `q` (a transaction, say).
  PostRepo On(db::Querier& q) const { return PostRepo(q, now_); }

  // Visible posts, filtered (0 / "" = no filter) and sorted ("popular": most
  // viewed first; anything else: pinned first, then newest). Posts carry
  // category and tags. List rows carry no bodies (content_md/html/text "").
  errs::Result<PostPage> ListPublic(uint64_t category_id, uint64_t series_id, uint64_t tag_id,
                                    std::string_view keyword, std::string_view sort, int64_t offset,
                                    int64_t limit);
  // Visible pinned posts, newest first, with category and tags; no bodies.
  errs::Result<std::vector<model::Post>> Top(int64_t limit);
  // The visible post with the slug (lowest id), with category, tags and
  // series; nullopt when there is none.
  errs::Result<std::optional<model::Post>> GetBySlug(std::string_view slug);
  // Series neighbours when the post has a series and an order, else
  // neighbours by publication time. Visible posts only, no related rows, no
  // bodies; a failed lookup counts as no neighbour.
  Neighbours Adjacent(const model::Post& post);
  // One more view; updated_at stays; failures are ignored.
  void IncrView(uint64_t id);
  // `n` more views at once; updated_at stays.
  errs::Error AddViews(uint64_t id, uint64_t n);
  // The earliest scheduled time later than now of a live scheduled post: when
  // the visible set next changes by the clock alone. nullopt when none.
  std::optional<timeutil::Time> NextScheduled();
  // Live posts of any status for the administration, last changed first,
  // with category, series and tags; no bodies.
  errs::Result<PostPage> ListAdmin(std::string_view status, std::string_view keyword,
                                   int64_t offset, int64_t limit);
  // Any row by id, soft-deleted ones included, with tags, category and series.
  errs::Result<std::optional<model::Post>> GetByID(uint64_t id);
  // Marks the row deleted (again, if it already was). No row is no error.
  errs::Error SoftDelete(uint64_t id);
  // Whether another live post holds the slug; false when the count fails.
  bool SlugExists(std::string_view slug, uint64_t exclude);
  // Visible posts whose title, excerpt or body text contains the text,
  // newest first. Only the card columns are read; every other field is empty,
  // zero or false.
  errs::Result<PostPage> Search(std::string_view text, int64_t offset, int64_t limit);
  // Publishes every due scheduled post (published_at = now); the count.
  errs::Result<int64_t> PublishDue();
  // Inserts the post as given; fills id, created_at and updated_at.
  errs::Error Create(model::Post& post);
  // Rewrites the row's columns except id, created_at, deleted_at and the
  // three counters; updated_at = now (also written back into the record).
  errs::Error Update(model::Post& post);
  // The post's tags become exactly these ids (one transaction).
  errs::Error ReplaceTags(uint64_t post_id, const std::vector<uint64_t>& tag_ids);

  // Attaches related rows to a batch of posts with one query per kind.
  errs::Error Attach(std::vector<model::Post>& posts, bool category, bool series, bool tags);


 private:
  errs::Result<std::optional<model::Post>> getOne(const std::string& sql, const db::Values& args);
  std::optional<model::Post> neighbour(const std::string& where, const db::Values& args,
                                       const char* order, std::string_view hint = {});
  // A soft-deleted row still holding `slug` gives it up, so that a live post
  // can take it (the column's unique index covers deleted rows too).
  static errs::Error releaseSlug(db::Querier& q, const std::string& slug, uint64_t self,
                                 timeutil::Time now);

  db::Querier* q_;
  NowFunc now_;
};

// The slug a deleted post is left with once a live post takes its slug:
// "<slug>~deleted-<id>", shortened to fit the column.
std::string RetiredSlug(std::string_view slug, uint64_t id);

}  // namespace fablor::repo
