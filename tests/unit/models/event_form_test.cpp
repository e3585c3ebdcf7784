// Feed positions as texts, and the event's JSON form.
#include <gtest/gtest.h>

#include "models/event_form.hpp"
#include "models/json_forms.hpp"

namespace kb::models {
namespace {

// Checks that feed positions survive the trip through PositionText and ParsePosition and compare
// by their first number before their second, then that a stock event is its movement's JSON with
// the position added.
TEST(FeedPosition, TextsReadBackAndOrderAsPairs) {
  const FeedPosition positions[] = {
      {0, 0}, {0, 1}, {0, 9223372036854775807}, {1, 0}, {18446744073709551615u, 42}};
  for (std::size_t i = 0; i < std::size(positions); ++i) {
    EXPECT_EQ(ParsePosition(PositionText(positions[i])), positions[i]);
    if (i > 0) EXPECT_LT(positions[i - 1], positions[i]);
  }
  EXPECT_EQ(PositionText({1234, 42}), "1234-42");
}

TEST(FeedPosition, OnlyWhatPositionTextWritesReads) {
  // Each position has one spelling, so signs, spaces and leading zeros are refused. The two long
  // numbers are one past the largest signed 64-bit value for the second part and one past the
  // largest unsigned one for the first.
  const char* refused[] = {"",      "-",      "1",      "1-",       "-1",     "1--2",
                           "-1-2",  "+1-2",   "1-+2",   "01-2",     "1-02",   " 1-2",
                           "1-2 ",  "1-2-3",  "a-1",    "1-0x1",    "1.0-2",  "1-9223372036854775808",
                           "18446744073709551616-1"};
  for (const char* text : refused) EXPECT_FALSE(ParsePosition(text)) << text;
}

TEST(StockEventForm, IsTheEntryFormWithItsPositionLast) {
  StockEvent event;
  event.Position = {77, 5};
  event.Movement.ID = 5;
  event.Movement.Kind = "placed";
  std::string entry;
  AppendJson(entry, event.Movement);
  // Starts with a bracket to show that the form is appended to what the string already holds.
  std::string out = "[";
  AppendEventJson(out, event);
  ASSERT_EQ(entry.back(), '}');
  EXPECT_EQ(out, "[" + entry.substr(0, entry.size() - 1) + ",\"position\":\"77-5\"}");
}

}  // namespace
}  // namespace kb::models
