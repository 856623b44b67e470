#include "http/framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace fablor::http {

// A declared length decides nothing until it is within the route's limit; a
// chunked body (no length) is planned at the limit.
TEST(Framing, BodyPlanTrustsADeclaredLengthOnlyWithinTheLimit) {
  constexpr uint64_t kMiB = 1u << 20;
  struct Case {
    std::optional<uint64_t> length;
    uint64_t limit;
    BodyPlan plan;
  } cases[] = {
      {0, 0, BodyPlan::kRefuse},                        // the route takes no body
      {std::nullopt, 0, BodyPlan::kRefuse},
      {10, 1 * kMiB, BodyPlan::kMemory},
      {1 * kMiB, 1 * kMiB, BodyPlan::kMemory},          // exactly at the limit
      {1 * kMiB + 1, 1 * kMiB, BodyPlan::kRefuse},
      {9205451463337530708ull, 1 * kMiB, BodyPlan::kRefuse},  // near 2^63
      {UINT64_MAX, UINT64_MAX, BodyPlan::kSpill},       // never sized in memory
      {std::nullopt, 1 * kMiB, BodyPlan::kMemory},      // chunked, small limit
      {std::nullopt, 64 * kMiB, BodyPlan::kSpill},      // chunked, upload limit
      {kMemoryBody, 64 * kMiB, BodyPlan::kMemory},
      {kMemoryBody + 1, 64 * kMiB, BodyPlan::kSpill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.length ? std::to_string(*c.length) : "chunked")
                                    << " of " << c.limit);
    EXPECT_EQ(PlanBody(c.length, c.limit), c.plan);
  }
}

}  // namespace fablor::http
