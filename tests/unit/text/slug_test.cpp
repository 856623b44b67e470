/*
 * Checks that Make turns text into a lower-case, hyphen-joined slug of ASCII letters, digits and
 * Han characters, and returns the given fallback untouched when nothing survives. It also checks
 * that FallbackSlugs builds timestamped fallback slugs, either from an injected clock or from
 * local time.
 */
#include "text/slug.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/text/text_test_util.h"

namespace fablor::text {
namespace {

using testing::repeat;

TEST(Slug, Make) {
  // One Han character repeated 130 times should cut to 120 repeats, and 119 "a" plus " b b b"
  // should cut to 120 characters, so the limit counts characters rather than bytes.
  const std::string han = "\xE5\x8F\x91";  // 发
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"punctuation", "Hello, World!", "hello-world"},
      {"symbols are dropped", "A+B Guide", "ab-guide"},
      {"han and digits", "Version 1.25 \xE5\x8F\x91\xE5\xB8\x83",
       "version-125-\xE5\x8F\x91\xE5\xB8\x83"},
      {"separators collapse and trim", "  --Hello__World//  ", "hello-world"},
      {"accents are not transliterated", "Caf\xC3\xA9 Cr\xC3\xA8me", "caf-crme"},
      {"only punctuation", "!!!", "fb"},
      {"empty", "", "fb"},
      {"only arabic-indic digits", "\xD9\xA1\xD9\xA2\xD9\xA3", "fb"},
      {"non-ascii digits split words",
       "a\xD9\xA1"
       "b",
       "a-b"},
      {"cyrillic only", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "fb"},
      {"fullwidth letters are dropped", "\xEF\xBC\xA1\xEF\xBC\xA2 c", "c"},
      {"tab is dropped, not a separator", "a\tb", "ab"},
      {"full lower-casing", "\xC4\xB0stanbul", "istanbul"},  // İ lower-cases to i + U+0307
      {"digits and letters", "Top 10 Tips", "top-10-tips"},
      {"130 han characters cut at 120", repeat(han, 130), repeat(han, 120)},
      {"cut keeps a trailing hyphen", repeat("a", 119) + " b b b", repeat("a", 119) + "-"},
      {"invalid utf-8 is dropped",
       "ab\xFF\xC3"
       "cd",
       "abcd"},
      {"mixed", "C++ \xE6\x95\x99\xE7\xA8\x8B: Part/2", "c-\xE6\x95\x99\xE7\xA8\x8B-part-2"},
  };
  // Every case passes "fb" as the fallback, so an expected "fb" marks input where no letter, digit
  // or Han character survives, such as Cyrillic alone or Arabic-Indic digits alone.
  for (const auto& c : cases) {
    EXPECT_EQ(Make(c.text, "fb"), c.want) << c.name;
  }
}

// The fallback is not slugified: its capitals, spaces and punctuation come back as given, and an
// empty fallback gives an empty result.
TEST(Slug, FallbackIsReturnedUnchanged) {
  EXPECT_EQ(Make("???", "Keep THIS as-is!"), "Keep THIS as-is!");
  EXPECT_EQ(Make("", ""), "");
}

TEST(Slug, FallbacksFromTheClock) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  // The clock is a callable that returns std::tm, and this one is pinned to a fixed moment. tm_mon
  // counts from zero, so 2 shows as 03 in the stamp. Post and page carry the full yyyymmddhhmmss
  // stamp, category, tag and series carry only hhmmss, and the taken-tag suffix carries only mmss.
  FallbackSlugs slugs([t] { return t; });
  EXPECT_EQ(slugs.Post(), "post-20250301140509");
  EXPECT_EQ(slugs.Page(), "page-20250301140509");
  EXPECT_EQ(slugs.Category(), "cat-140509");
  EXPECT_EQ(slugs.Tag(), "tag-140509");
  EXPECT_EQ(slugs.Series(), "series-140509");
  EXPECT_EQ(slugs.TakenTagSuffix(), "-0509");
  EXPECT_EQ(Make("!!!", slugs.Post()), "post-20250301140509");
}

TEST(Slug, DefaultClockIsLocalTime) {
  // The default constructor reads the local clock, so only the shape is checked: "post-" followed
  // by 14 digits makes 19 characters.
  std::string post = FallbackSlugs().Post();
  ASSERT_EQ(post.size(), 19u);
  EXPECT_EQ(post.substr(0, 5), "post-");
  EXPECT_EQ(post.find_first_not_of("0123456789", 5), std::string::npos);
}

}  // namespace
}  // namespace fablor::text
