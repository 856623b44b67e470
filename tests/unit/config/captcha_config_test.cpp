/*
 * Checks the default Geetest API address and the per-minute picture limit, and that environment
 * variables override both.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/config.h"

using namespace fablor;

TEST(CaptchaConfig, VendorAddressAndPictureLimit) {
  auto d = config::Load("");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Captcha.GeetestAPI, "https://gcaptcha4.geetest.com");
  EXPECT_EQ(d->RateLimit.CaptchaPerMin, 30);

  setenv("BLOG_CAPTCHA_GEETEST_API", "http://127.0.0.1:9/", 1);
  setenv("BLOG_RATELIMIT_CAPTCHA_PER_MIN", "7", 1);
  auto r = config::Load("");
  // The variables are removed before asserting, so a failure cannot leak them into later tests.
  unsetenv("BLOG_CAPTCHA_GEETEST_API");
  unsetenv("BLOG_RATELIMIT_CAPTCHA_PER_MIN");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Captcha.GeetestAPI, "http://127.0.0.1:9/");
  EXPECT_EQ(r->RateLimit.CaptchaPerMin, 7);
}
