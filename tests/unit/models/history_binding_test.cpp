// The history query's binding: which filter values read, and what an absent
// or empty value means.
#include "models/history_binding.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kb::models {
namespace {

using Query = std::map<std::string, std::string>;

// Stands in for a query string by answering each key from the map. A missing key gives nullopt and
// an empty value gives an empty view, so the tests can tell the two cases apart. The views point
// into query, which outlives the call.
std::optional<HistoryRequest> Bind(const Query& query) {
  return BindHistoryRequest([&](std::string_view key) -> std::optional<std::string_view> {
    const auto it = query.find(std::string(key));
    if (it == query.end()) return std::nullopt;
    return it->second;
  });
}

TEST(HistoryBindingTest, ReadsEveryFilter) {
  const auto request = Bind({{"item_id", "8f14e45f-ceea-4e7a-9b1b-3c1f2a0b6d11"},
                             {"location_id", "c9f0f895-fb98-4b91-a5a8-4a1e2d3c4b22"},
                             {"placement_id", "45c48cce-2e2d-4fbd-8a3e-1b2c3d4e5f33"},
                             {"since", "2026-12-24T08:00:00.5+01:00"},
                             {"until", "2026-12-24T07:00:00.5Z"},
                             {"page", "2"},
                             {"page_size", "50"}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->ItemID, Uuid::Parse("8f14e45f-ceea-4e7a-9b1b-3c1f2a0b6d11"));
  EXPECT_EQ(request->LocationID, Uuid::Parse("c9f0f895-fb98-4b91-a5a8-4a1e2d3c4b22"));
  EXPECT_EQ(request->PlacementID, Uuid::Parse("45c48cce-2e2d-4fbd-8a3e-1b2c3d4e5f33"));
  ASSERT_TRUE(request->Since && request->Until);
  // The same instant written in two offsets: since equal to until is allowed.
  EXPECT_EQ(request->Since->unix_seconds, request->Until->unix_seconds);
  // The fraction .5 is held apart from the whole seconds, as 500,000,000 nanoseconds.
  EXPECT_EQ(request->Since->nanos, 500'000'000);
  EXPECT_EQ(request->Page, 2);
  EXPECT_EQ(request->PageSize, 50);
}

// An empty filter value means the same as no value, so it does not fail as an unreadable id or
// time would. Neither query has page or page_size, so both get the defaults 1 and 20.
TEST(HistoryBindingTest, AbsentAndEmptyValuesLeaveTheirFilterOut) {
  for (const Query& query : {Query{}, Query{{"item_id", ""}, {"location_id", ""},
                                           {"placement_id", ""}, {"since", ""}, {"until", ""}}}) {
    const auto request = Bind(query);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->ItemID || request->LocationID || request->PlacementID ||
                 request->Since || request->Until);
    EXPECT_EQ(request->Page, 1);
    EXPECT_EQ(request->PageSize, 20);
  }
}

// The second id is one digit short. A time needs a date, a T, a time of day and an offset, with a
// four-digit year, a day that exists in its month and nothing after the offset. Where both times
// read, since may equal until but not follow it: here it is one second later.
TEST(HistoryBindingTest, RefusesValuesThatDoNotRead) {
  const Query bad[] = {
      {{"item_id", "bolt"}},
      {{"location_id", "8f14e45f-ceea-4e7a-9b1b-3c1f2a0b6d1"}},
      {{"since", "2026-12-24"}},
      {{"since", "2026-12-24T08:00:00"}},
      {{"since", "2026-12-24 08:00:00Z"}},
      {{"since", "12026-12-24T08:00:00Z"}},
      {{"until", "2026-12-24T08:00:00+01:00 BC"}},
      {{"until", "2026-02-30T08:00:00Z"}},
      {{"since", "2026-12-24T08:00:01Z"}, {"until", "2026-12-24T08:00:00Z"}},
      {{"page", "two"}},
      {{"page_size", "2.5"}},
  };
  for (const Query& query : bad) {
    // Each query in the list has at least one entry, so begin() can be dereferenced. For the
    // reversed range, the message shows only since, the first key in map order.
    EXPECT_FALSE(Bind(query)) << query.begin()->first << "=" << query.begin()->second;
  }
}

}  // namespace
}  // namespace kb::models
