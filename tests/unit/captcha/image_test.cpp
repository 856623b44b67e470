/*
 * Exercises captcha picture generation, line drawing, the issuer and the in-memory store. Sequence
 * replaces the random source so Draw can be checked pixel by pixel, while decodePNG and unbase64
 * turn the output of Generate and Issue back into raw RGBA to check size and encoding. IssuerTest
 * builds a MemoryStore on a clock the test controls, wraps it in Peek so tests can read the code
 * each token was issued with, and hands both to an Issuer. Tests then answer with that code to
 * check the one-try rule, expiry and behaviour under threads.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "captcha/image.h"
#include "captcha/issuer.h"
#include "captcha/store.h"

namespace fablor::captcha {
namespace {

// Plays back a fixed sequence of draws.
class Sequence : public RandomSource {
 public:
  explicit Sequence(std::vector<int> v) : v_(std::move(v)) {}
  // Returns the next scripted value. Running past the script records a failure and yields 0, and
  // each value must be below the n the caller asked for, so any change in how many draws Draw
  // makes, or in their ranges, fails the test.
  int randInt(int n) override {
    EXPECT_LT(i_, v_.size()) << "more draws than expected";
    int x = i_ < v_.size() ? v_[i_++] : 0;
    EXPECT_LT(x, n);
    return x;
  }
  // Number of draws consumed so far, compared with the script length to prove every scripted draw
  // was used.
  size_t used() const { return i_; }

 private:
  std::vector<int> v_;
  size_t i_ = 0;
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes PNG bytes with libpng's simplified API into 8-bit RGBA, returning nullopt if either the
// header or the pixel data fails to read.
std::optional<Decoded> decodePNG(const std::string& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // Setting the format after begin_read asks libpng to convert whatever the file stores into RGBA,
  // so the buffer holds 4 bytes per pixel.
  img.format = PNG_FORMAT_RGBA;
  Decoded d{static_cast<int>(img.width), static_cast<int>(img.height), {}};
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
  return d;
}

// Decodes base64 and trims the zero bytes that EVP_DecodeBlock emits for '=' padding.
std::string unbase64(std::string_view s) {
  std::string out(s.size() / 4 * 3, '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return {};
  // For example, an 8-character input ending in "==" gets a 6-byte buffer, EVP_DecodeBlock reports
  // 6, and a pad of 2 leaves 4 real bytes.
  size_t pad = (s.size() >= 1 && s.back() == '=') + (s.size() >= 2 && s[s.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

TEST(CaptchaImage, SizesAndAlphabet) {
  struct Case {
    int n, chars, width;
  } cases[] = {{0, 4, 178}, {-3, 4, 178}, {4, 4, 178}, {6, 6, 258}, {1, 1, 58}};
  OSRandom rnd;
  for (const auto& c : cases) {
    auto g = Generate(c.n, rnd);
    ASSERT_TRUE(g) << c.n;
    EXPECT_EQ(g->code.size(), static_cast<size_t>(c.chars)) << c.n;
    for (char ch : g->code) EXPECT_NE(alphabet.find(ch), std::string_view::npos) << ch;
    auto d = decodePNG(g->png);
    ASSERT_TRUE(d) << "PNG does not decode for n=" << c.n;
    EXPECT_EQ(d->width, c.width);
    EXPECT_EQ(d->height, 62);
  }
}

TEST(CaptchaImage, AlphabetLeavesOutLookAlikes) {
  // The 31-symbol alphabet excludes the look-alikes 0, 1, I, L and O, and every symbol in it must
  // have a glyph.
  EXPECT_EQ(alphabet.size(), 31u);
  for (char c : std::string_view("01ILO")) EXPECT_EQ(alphabet.find(c), std::string_view::npos);
  for (char c : alphabet) ASSERT_NE(glyphFor(c), nullptr) << c;
  EXPECT_EQ(glyphFor('O'), nullptr);
}

// One glyph drawn from a known sequence of draws: every inked cell is a
// 6x6 square in the chosen ink, shifted down by the jitter; the rest of the
// glyph box is background. Noise is pinned to the bottom-left/right corners.
TEST(CaptchaImage, GlyphPixelsAtFixedDraws) {
  // One character gives 1*40+18 pixels of width.
  const int w = widthFor(1);  // 58
  std::vector<int> draws;
  // The first draw picks the character by its index in the alphabet.
  draws.push_back(static_cast<int>(alphabet.find('R')));
  for (int i = 0; i < 4; ++i) draws.insert(draws.end(), {0, 0, 61, 0, 61});  // dots at (0,61)
  draws.insert(draws.end(), {1, 2});                                         // ink 1, jitter 2
  // Sixty triples ending in w-1, 61 all land on the bottom-right pixel, which is expected in
  // kNoise[3].
  for (int i = 0; i < 60; ++i) draws.insert(draws.end(), {3, w - 1, 61});
  Sequence seq(draws);
  Drawing d = Draw(1, seq);
  // Draw must consume the script exactly, so adding or reordering a random draw inside Draw breaks
  // this test.
  EXPECT_EQ(seq.used(), draws.size());
  EXPECT_EQ(d.code, "R");

  const Glyph& g = *glyphFor('R');
  for (int y = 0; y < 62; ++y) {
    for (int x = 0; x < w; ++x) {
      Color want = kBackground;
      // For these draws the glyph box starts at x 14, y 10 and spans 5 by 7 cells of 6 pixels, 30
      // by 42. A pixel is ink when its cell's row and column hold '1' in the glyph.
      int cx = x - 14, cy = y - 10;
      if (cx >= 0 && cx < 30 && cy >= 0 && cy < 42 && g[cy / 6][cx / 6] == '1') want = kInk[1];
      if (x == 0 && y == 61) want = kNoise[0];
      if (x == w - 1 && y == 61) want = kNoise[3];
      ASSERT_EQ(d.image.At(x, y), want) << "pixel " << x << "," << y;
    }
  }
  auto png = EncodePNG(d.image);
  ASSERT_TRUE(png);
  auto dec = decodePNG(*png);
  ASSERT_TRUE(dec);
  // The encoded PNG must round-trip to exactly the raster's pixel bytes, so pixels() must match
  // the decoder's row-major RGBA layout.
  EXPECT_EQ(dec->rgba, d.image.pixels());
}

// Each case lists the full pixel set. Both endpoints are included, a reversed line gives the same
// pixels, a steep line steps in y, and a zero-length line sets a single pixel.
TEST(CaptchaImage, BresenhamAllOctants) {
  struct Case {
    int x0, y0, x1, y1;
    std::set<std::pair<int, int>> px;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {2, 2, 2, 2, {{2, 2}}},
      {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
  };
  for (const auto& c : cases) {
    Raster r(5, 5, kBackground);
    drawLine(r, c.x0, c.y0, c.x1, c.y1, kInk[0]);
    std::set<std::pair<int, int>> got;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        if (r.At(x, y) == kInk[0]) got.insert({x, y});
    EXPECT_EQ(got, c.px) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
  Raster r(3, 3, kBackground);
  drawLine(r, -5, -5, 10, 10, kInk[0]);  // off-raster pixels are dropped
  // The line from (-5,-5) to (10,10) still crosses the raster, so its in-range corner (2,2) is
  // drawn.
  EXPECT_EQ(r.At(2, 2), kInk[0]);
}

// A store that lets tests see the codes it was given.
class Peek : public Store {
 public:
  explicit Peek(Store& inner) : inner_(inner) {}
  // Records the code under the lock before forwarding, so Code can read it from any thread while
  // the inner store owns the item.
  void Put(const std::string& token, storeItem item) override {
    {
      std::lock_guard lk(mu_);
      codes_[token] = item.code;
    }
    inner_.Put(token, std::move(item));
  }
  std::optional<storeItem> Take(const std::string& token) override { return inner_.Take(token); }
  // Returns the recorded code. An unknown token gets an empty string, which is also inserted into
  // the map.
  std::string Code(const std::string& token) {
    std::lock_guard lk(mu_);
    return codes_[token];
  }

 private:
  Store& inner_;
  std::mutex mu_;
  std::map<std::string, std::string> codes_;
};

class IssuerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and each of clock_, mem_, store_ and issuer_ refers to
  // the one before it, so this order must stay. Tests move now_ to drive expiry.
  timeutil::Time now_ = timeutil::Clock::now();
  Clock clock_ = [this] { return now_; };
  MemoryStore mem_{clock_, MemoryStore::kDefaultCapacity, false};
  Peek store_{mem_};
  Issuer issuer_{store_, std::chrono::minutes(5), clock_};

  // Issues a 4-character captcha and returns its token together with the code the store received.
  std::pair<std::string, std::string> issue() {
    auto got = issuer_.Issue(4);
    EXPECT_TRUE(got);
    return {got->token, store_.Code(got->token)};
  }
};

TEST_F(IssuerTest, ImageIsADataURLOfAPNG) {
  auto got = issuer_.Issue(4);
  ASSERT_TRUE(got);
  // Tokens are 32 lowercase hexadecimal characters.
  EXPECT_EQ(got->token.size(), 32u);
  EXPECT_EQ(got->token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string prefix = "data:image/png;base64,";
  // rfind at position 0 acts as a starts-with check for the data URL prefix.
  ASSERT_EQ(got->image.rfind(prefix, 0), 0u);
  auto d = decodePNG(unbase64(std::string_view(got->image).substr(prefix.size())));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 178);
}

TEST_F(IssuerTest, AnswersIgnoreCaseAndBlanks) {
  // The unary + turns each capture-free lambda into a plain function pointer, so the braced list
  // has one element type. Each form gets a fresh token because a token can be answered only once.
  for (auto form : {+[](std::string c) { return c; },
                    +[](std::string c) {
                      for (auto& ch : c) ch = static_cast<char>(std::tolower(ch));
                      return c;
                    },
                    +[](std::string c) { return " " + c + "\t"; }}) {
    auto [token, code] = issue();
    EXPECT_TRUE(issuer_.Verify(token, form(code))) << form(code);
  }
}

TEST_F(IssuerTest, OneTryPerToken) {
  auto [t1, c1] = issue();
  EXPECT_TRUE(issuer_.Verify(t1, c1));
  EXPECT_FALSE(issuer_.Verify(t1, c1)) << "a right answer twice";

  auto [t2, c2] = issue();
  // The wrong answer consumes t2, so its correct code fails afterwards too.
  EXPECT_FALSE(issuer_.Verify(t2, "ZZZZZ"));
  EXPECT_FALSE(issuer_.Verify(t2, c2)) << "a wrong answer consumes the token";

  auto [t3, c3] = issue();
  EXPECT_FALSE(issuer_.Verify(t3, ""));
  EXPECT_FALSE(issuer_.Verify("", c3));
  EXPECT_TRUE(issuer_.Verify(t3, c3)) << "an empty answer leaves the entry";
  // A well-formed token that was never issued fails.
  EXPECT_FALSE(issuer_.Verify("0123456789abcdef0123456789abcdef", "ABCD"));
}

TEST_F(IssuerTest, ExpiresBeforeTheSweep) {
  auto [t1, c1] = issue();
  auto [t2, c2] = issue();
  // Advancing by exactly the 5-minute lifetime keeps t1 valid, and one more millisecond makes t2
  // expire.
  now_ += std::chrono::minutes(5);
  EXPECT_TRUE(issuer_.Verify(t1, c1)) << "valid up to its expiry instant";
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(mem_.Size(), 1u) << "no sweep has run";
  EXPECT_FALSE(issuer_.Verify(t2, c2));
  // Verify removed the expired t2 by itself, with no sweep, which empties the store because t1 was
  // already taken.
  EXPECT_EQ(mem_.Size(), 0u);
}

TEST(MemoryStore, SweepDropsOnlyExpired) {
  auto now = timeutil::Clock::now();
  MemoryStore s([&] { return now; }, 100, false);
  // Expiry is inclusive: "edge", which expires at exactly now, survives the sweep, so Size is 2.
  s.Put("old", {"AAAA", now - std::chrono::seconds(1)});
  s.Put("edge", {"BBBB", now});
  s.Put("new", {"CCCC", now + std::chrono::minutes(1)});
  s.Sweep();
  EXPECT_EQ(s.Size(), 2u);
  EXPECT_FALSE(s.Take("old"));
  EXPECT_TRUE(s.Take("edge"));
}

TEST(MemoryStore, BoundedInEntries) {
  auto now = timeutil::Clock::now();
  MemoryStore s([&] { return now; }, 50, false);
  // 1000 inserts into a 50-entry store leave 50 entries, and the last one inserted is among them.
  for (int i = 0; i < 1000; ++i)
    s.Put("t" + std::to_string(i), {"AAAA", now + std::chrono::minutes(5)});
  EXPECT_EQ(s.Size(), 50u);
  EXPECT_TRUE(s.Take("t999")) << "the newest entry is kept";
}

TEST(MemoryStore, SweeperThreadStopsWithTheStore) {
  auto start = std::chrono::steady_clock::now();
  { MemoryStore s; }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(IssuerTest, ConcurrentIssueAndVerify) {
  std::atomic<int> passed{0}, double_pass{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto got = issuer_.Issue(4);
        // A failed Issue would leave passed below 320, so the final count also requires every
        // issue to succeed.
        if (!got) continue;
        std::string code = store_.Code(got->token);
        // Two racing answers for one token: exactly one may pass.
        std::atomic<int> ok{0};
        std::thread other([&] { ok += issuer_.Verify(got->token, code); });
        ok += issuer_.Verify(got->token, code);
        other.join();
        passed += ok == 1;
        double_pass += ok > 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 40 tokens gives 320. Each token is passed by exactly one of its two racing
  // answers, and every entry ends up consumed.
  EXPECT_EQ(passed, 320);
  EXPECT_EQ(double_pass, 0);
  EXPECT_EQ(mem_.Size(), 0u);
}

}  // namespace
}  // namespace fablor::captcha
