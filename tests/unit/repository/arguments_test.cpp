// Typed statement arguments: the text each type is sent as, NULL for an
// absent optional, and texts that stay put when the arguments move.
#include "repository/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kb::repository {
namespace {

// The parameter texts as the server would see them; "NULL" for SQL NULL.
std::vector<std::string> Sent(const Arguments& args) {
  std::vector<std::string> texts;
  for (const database::Param& param : args.Params()) {
    texts.push_back(param ? std::string(*param) : std::string("NULL"));
  }
  return texts;
}

const Uuid kId = *Uuid::Parse("0F8B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D");

TEST(Arguments, EachTypeIsSentInTheFormTheStatementsRead) {
  const Timestamp at{1709284830, 500000000, 3600};  // 2024-03-01T10:20:30.5+01:00
  const std::string text = "Bolt \"M8\" \xc3\xa9";
  const Arguments args(kId, std::int64_t{-42}, std::numeric_limits<std::int64_t>::max(), 7, text,
                       std::string_view("view"), "literal", at, std::string());
  EXPECT_EQ(Sent(args), (std::vector<std::string>{"0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d", "-42",
                                                  "9223372036854775807", "7", text, "view",
                                                  "literal", "2024-03-01T09:20:30.5Z", ""}));
}

// Instants go in UTC, in the forms the server reads for its whole range:
// any offset RFC 3339 allows (the server takes up to 15:59:59), offsets
// with seconds, and years up to 0 as before the common era.
TEST(Arguments, TimesAreSentAsTheSameInstantInUtc) {
  const auto sent = [](std::string_view rfc3339) {
    return Sent(Arguments(*Timestamp::Parse(rfc3339))).front();
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-01-01T00:00:00-23:59", "2026-01-01T23:59:00Z"},
      {"2026-01-01T00:00:00+23:59:59", "2025-12-31T00:00:01Z"},
      {"2026-01-01T00:00:00+05:30:15", "2025-12-31T18:29:45Z"},
      {"2026-01-01T00:00:00.000001+16:00", "2025-12-31T08:00:00.000001Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00+00:01", "0001-12-31T23:59:00Z BC"},
      {"0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z BC"},
      {"0000-03-01T12:00:00.5-10:00", "0001-03-01T22:00:00.5Z BC"},
      {"0000-01-01T00:00:00+23:59", "0002-12-31T00:01:00Z BC"},
      {"9999-12-31T23:59:59-23:59", "10000-01-01T23:58:59Z"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(sent(given), expected) << given;
}

// Across the years and offsets a filter may give, the text sent reads back
// (with the server's own BC rule, which Timestamp::Parse shares) as the
// same instant, always with the offset zero the server takes.
TEST(Arguments, EveryFilterTimeIsSentAsItsOwnInstant) {
  const char* years[] = {"0000", "0001", "0002", "0099", "0400", "1582", "1969", "2026", "9999"};
  const char* days[] = {"01-01T00:00:00", "02-29T12:30:00.25", "12-31T23:59:59.999999"};
  const char* offsets[] = {"Z", "+00:01", "-00:01", "+15:59:59", "-16:00", "+23:59", "-23:59:59"};
  for (const char* year : years) {
    for (const char* day : days) {
      for (const char* offset : offsets) {
        const std::string given = std::string(year) + "-" + day + offset;
        const auto at = Timestamp::Parse(given);
        if (!at) continue;  // 29 February of a common year
        const std::string text = Sent(Arguments(*at)).front();
        const auto back = Timestamp::Parse(text);
        ASSERT_TRUE(back.has_value()) << given << " -> " << text;
        EXPECT_EQ(std::pair(back->unix_seconds, back->nanos), std::pair(at->unix_seconds, at->nanos))
            << given << " -> " << text;
        EXPECT_EQ(back->offset_seconds, 0) << text;
        EXPECT_FALSE(text.starts_with("0000-") || text.starts_with("-")) << text;
      }
    }
  }
}

// An absent optional is NULL; an empty text is a value, never NULL.
TEST(Arguments, AbsentOptionalsAreNullAndEmptyTextIsNot) {
  const std::optional<Uuid> none;
  const std::optional<Uuid> some = kId;
  const std::optional<Timestamp> noTime;
  const std::optional<std::int64_t> count = 0;
  const Arguments args(none, some, noTime, count, std::nullopt, std::string_view());
  const auto params = args.Params();
  ASSERT_EQ(params.size(), 6u);
  EXPECT_FALSE(params[0]);
  EXPECT_EQ(params[1], "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");
  EXPECT_FALSE(params[2]);
  EXPECT_EQ(params[3], "0");
  EXPECT_FALSE(params[4]);
  ASSERT_TRUE(params[5]);
  EXPECT_EQ(*params[5], "");
}

// Arguments built in one place and run in another (a coroutine frame) keep
// their texts; so do arguments added to after a copy.
TEST(Arguments, TextsSurviveMovesCopiesAndLaterAdds) {
  Arguments built(kId, std::string(100, 'x'));
  Arguments moved = std::move(built);
  Arguments copy = moved;
  copy.Add(std::int64_t{5});
  for (int i = 0; i < 50; ++i) moved.Add(std::string(40, 'y'));
  const auto sentMoved = Sent(moved);
  ASSERT_EQ(sentMoved.size(), 52u);
  EXPECT_EQ(sentMoved[0], "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d");
  EXPECT_EQ(sentMoved[1], std::string(100, 'x'));
  EXPECT_EQ(sentMoved[51], std::string(40, 'y'));
  EXPECT_EQ(Sent(copy), (std::vector<std::string>{"0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d",
                                                  std::string(100, 'x'), "5"}));
}

}  // namespace
}  // namespace kb::repository
