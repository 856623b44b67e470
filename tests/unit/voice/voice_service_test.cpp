// Comments and likes under concurrency, and the visitor helpers, on both
// engines: the counters must equal the rows they count whatever arrives at
// once.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "repo/comment_repo.h"
#include "repo/like_repo.h"
#include "repo/post_repo.h"
#include "repo/setting_repo.h"
#include "service/comment_service.h"
#include "service/like_service.h"
#include "service/visitor.h"
#include "support/scratch_db.h"

using namespace fablor;

namespace {

// Runs `fn(i)` on n threads released together.
template <class Fn>
void together(int n, Fn fn) {
  // Threads spin on go until all are created, so their calls overlap as much as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      fn(i);
    });
  go = true;
  for (auto& t : threads) t.join();
}

}  // namespace

// A fixture parameterised over database engines by FABLOR_BOTH_ENGINES; each test checks a stored
// counter against the rows it counts.
class VoiceRace : public testsupport::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // On an unavailable engine the base marks the test skipped, and nothing else is set up.
    if (IsSkipped()) return;
    // AutoMigrate returns an error value that is empty on success.
    ASSERT_FALSE(db::AutoMigrate(DB()));
    posts = std::make_unique<repo::PostRepo>(DB());
    comments = std::make_unique<repo::CommentRepo>(DB());
    likes = std::make_unique<repo::LikeRepo>(DB());
    settings = std::make_unique<repo::SettingRepo>(DB());
    comment_service =
        std::make_unique<service::CommentService>(DB(), *comments, *posts, *settings, nullptr);
    like_service = std::make_unique<service::LikeService>(*likes, *posts);
    // Every Int query binds this id as its single parameter.
    post = AddPost("p");
  }

  uint64_t AddPost(const std::string& slug) {
    model::Post p;
    p.Slug = slug;
    p.Title = slug;
    p.Status = "published";
    // Published an hour in the past, so the publish time has already passed when comments and
    // likes arrive.
    p.PublishedAt = timeutil::Clock::now() - std::chrono::hours(1);
    EXPECT_FALSE(posts->Create(p));
    // Create fills p.ID, which is checked only by the expectation above.
    return p.ID;
  }
  uint64_t Pending(const std::string& nickname) {
    service::CommentInput in;
    in.nickname = nickname;
    in.content = "x";
    in.ip = "192.0.2.1";
    auto s = comment_service->Submit("p", in);
    // A new comment must start as pending. MAX(id) is its id because Pending runs before any
    // concurrent work.
    EXPECT_TRUE(s && *s == "pending");
    return static_cast<uint64_t>(*DB().QueryInt("SELECT MAX(id) FROM comments"));
  }
  int64_t Int(const std::string& sql) {
    auto n = DB().QueryInt(sql, {post});
    EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error().Message());
    // On failure, -1 cannot equal any real count, so the comparisons that follow also fail.
    return n ? *n : -1;
  }
  // The stored counter; it must always equal Approved(), the live approved rows for the post.
  int64_t Counter() { return Int("SELECT comment_count FROM posts WHERE id = ?"); }
  int64_t Approved() {
    return Int(
        "SELECT COUNT(*) FROM comments WHERE post_id = ? AND status = 'approved' AND deleted_at "
        "IS NULL");
  }

  std::unique_ptr<repo::PostRepo> posts;
  std::unique_ptr<repo::CommentRepo> comments;
  std::unique_ptr<repo::LikeRepo> likes;
  std::unique_ptr<repo::SettingRepo> settings;
  std::unique_ptr<service::CommentService> comment_service;
  std::unique_ptr<service::LikeService> like_service;
  uint64_t post = 0;
};

TEST_P(VoiceRace, SimultaneousApprovalsOfOneCommentCountOnce) {
  uint64_t id = Pending("A");
  std::atomic<int> failed{0};
  together(20, [&](int) {
    // Twenty concurrent approvals of one pending comment must each succeed, yet raise the counter
    // only once, to 1.
    if (auto err = comment_service->SetStatus({id}, "approved")) ++failed;
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Counter(), 1);
  // Odd threads mark it spam and even threads reject it. Leaving approved must lower the counter
  // once, to 0, never below.
  together(20, [&](int i) {
    if (auto err = comment_service->SetStatus({id}, i % 2 ? "spam" : "rejected")) ++failed;
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Counter(), 0);
  EXPECT_EQ(Approved(), 0);
}

TEST_P(VoiceRace, MixedModerationKeepsTheCounterEqualToTheRows) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Pending("N" + std::to_string(i)));
  std::atomic<int> failed{0};
  together(24, [&](int t) {
    // Seeding with the thread index makes each thread's sequence of operations repeatable between
    // runs.
    std::mt19937 rng(t);
    for (int k = 0; k < 6; ++k) {
      // a and b may be equal, so SetStatus also receives duplicate ids.
      uint64_t a = ids[rng() % ids.size()], b = ids[rng() % ids.size()];
      errs::Error err;
      switch (rng() % 4) {
        case 0:
          err = comment_service->SetStatus({a, b}, "approved");
          break;
        case 1:
          // The same pair goes in the opposite order to case 0, so both orders run at the same
          // time.
          err = comment_service->SetStatus({b, a}, "spam");
          break;
        case 2:
          err = comment_service->Delete(a);
          break;
        default: {
          auto r = comment_service->AdminReply(a, "回复");
          if (!r) err = r.error();
        }
      }
      // Any error counts, including a reply to a comment another thread deleted.
      if (err) {
        ++failed;
        ADD_FAILURE() << err.Message();
      }
    }
  });
  EXPECT_EQ(failed.load(), 0);
  // Only the final state is compared, since the interleaving is unpredictable.
  EXPECT_EQ(Counter(), Approved());
}

TEST_P(VoiceRace, ManyLikesFromOneVisitorCountOnce) {
  std::atomic<int> liked{0}, failed{0};
  std::atomic<uint64_t> max_count{0};
  together(50, [&](int) {
    // The same visitor token from 50 threads must produce exactly one like: one thread sees liked,
    // and no thread sees a count above 1.
    auto r = like_service->Like("p", "198.51.100.7", "UA", "same-visitor");
    if (!r) {
      ++failed;
      return;
    }
    if (r->liked) ++liked;
    if (r->count > max_count) max_count = r->count;
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(liked.load(), 1);
  EXPECT_EQ(max_count.load(), 1u);
  EXPECT_EQ(Int("SELECT like_count FROM posts WHERE id = ?"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM post_likes WHERE post_id = ?"), 1);
}

TEST_P(VoiceRace, ManyLikesFromDifferentVisitorsAllCount) {
  std::atomic<int> liked{0}, failed{0};
  together(50, [&](int i) {
    // With no token the visitor key comes from ip and user agent, so 50 distinct agents are 50
    // visitors.
    auto r = like_service->Like("p", "198.51.100.7", "UA " + std::to_string(i), "");
    if (!r) {
      ++failed;
      return;
    }
    if (r->liked) ++liked;
  });
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(liked.load(), 50);
  EXPECT_EQ(Int("SELECT like_count FROM posts WHERE id = ?"), 50);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM post_likes WHERE post_id = ?"), 50);
}

TEST_P(VoiceRace, ALikeThatFailsForAnotherReasonIsAnError) {
  // A vanished post and a broken table are not repeats: both are errors,
  // and the counter is left as it was.
  auto r = likes->Add(post + 1000, std::string(64, 'k'));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().FindApp(), nullptr);
  EXPECT_EQ(r.error().FindApp()->Code, 3000);
  // With the table gone the insert fails, and the post's like_count must still be 0, so the
  // increment was undone together with the failed insert.
  ASSERT_TRUE(DB().Exec("DROP TABLE post_likes"));
  r = likes->Add(post, std::string(64, 'k'));
  EXPECT_FALSE(r) << "a missing table is not a repeated like";
  EXPECT_EQ(Int("SELECT like_count FROM posts WHERE id = ?"), 0) << "the counter rolled back";
}

FABLOR_BOTH_ENGINES(VoiceRace);

TEST(Visitor, DigestsAreSha256Hex) {
  EXPECT_EQ(service::ipHash("127.0.0.1"),
            "12ca17b49af2289436f303e0166030a21e525d266e209267433801a8fd4071a0");
  EXPECT_EQ(service::ipHash("::1").size(), 64u);
  // The input is hashed as given, so two spellings of the same IPv6 address differ.
  EXPECT_NE(service::ipHash("::1"), service::ipHash("0:0:0:0:0:0:0:1")) << "no normalising";
  // "v|abc" and "i|1.2.3.4|UA".
  EXPECT_EQ(service::VisitorKey("1.2.3.4", "UA", "abc"), service::ipHash("v|abc"));
  EXPECT_EQ(service::VisitorKey("1.2.3.4", "UA", ""), service::ipHash("i|1.2.3.4|UA"));
  // The user agent is hashed as given, so its case matters.
  EXPECT_NE(service::VisitorKey("1.2.3.4", "UA", ""), service::VisitorKey("1.2.3.4", "ua", ""));
}

TEST(Visitor, WebsitesAndImages) {
  struct Case {
    const char* in;
    const char* website;
    const char* image;
  };
  for (const auto& c : std::vector<Case>{
           {"https://a.example", "https://a.example", "https://a.example"},
           {" \thttp://a.example/x \n", "http://a.example/x", "http://a.example/x"},
           {"HtTpS://A.example", "HtTpS://A.example", "HtTpS://A.example"},
           {"javascript:alert(1)", "", ""},
           {"javascript://a.example/%0aalert(1)", "", ""},
           {"data:image/png;base64,AAAA", "", ""},
           {"a.example", "", ""},
           {"https://", "", ""},
           {"https:///path", "", ""},
           {"https://a.example\n.evil", "", ""},
           {"https://a\"onmouseover=x.example", "", ""},
           {"/uploads/2026/12/a.png", "", "/uploads/2026/12/a.png"},
           {"//evil.example/a.png", "", ""},
           {"/\\evil.example/a.png", "", ""},
           {"", "", ""},
       }) {
    EXPECT_EQ(service::sanitizeWebsite(c.in), c.website) << c.in;
    EXPECT_EQ(service::sanitizeImage(c.in), c.image) << c.in;
  }
  // truncateChars counts characters, not bytes: three 3-byte characters cut to 2 leave 6 bytes,
  // and a limit above the length returns the input unchanged.
  EXPECT_EQ(service::truncateChars("长长长", 2), "长长");
  EXPECT_EQ(service::truncateChars("ab", 5), "ab");
}
