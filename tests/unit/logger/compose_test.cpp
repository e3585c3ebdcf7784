// Composing a log message from the values of a call: a space only between two
// neighbouring values that are not text, and no entry at all below info.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "logger/logger.hpp"

namespace kb::logger {
namespace {

// Records what a logger passes to its sink and compares it with the expected message or list of
// entries. Calls go through the level methods of the base class, which join their arguments into
// one text and hand it to Write. The recording subclass overrides just Write, so both the joining
// and the level filter under test are the real ones. Equality is defaulted so that whole vectors
// of entries can be compared.
struct Entry {
  Level level;
  std::string message;
  bool operator==(const Entry&) const = default;
};

class RecordingLogger final : public Logger {
 public:
  void Write(Level level, std::string_view message) override {
    // The text is copied because a view does not own its characters, and the entries are read
    // after the logging call has returned.
    entries.push_back({level, std::string(message)});
  }
  std::vector<Entry> entries;
};

const Uuid kId = *Uuid::Parse("123e4567-e89b-12d3-a456-426614174000");
const kb::Error kFailure = kb::Error::Plain("failed to create item: connection refused");

struct ComposeCase {
  // A space goes between two neighbours when neither is text: 1, 2, 3 gives "1 2 3", but 1, "a", 2
  // gives "1a2". Errors and ids count as non-text, so those two are spaced apart as well.
  const char* expected;
  // Storing the call as a function lets one table hold argument lists of different types and
  // lengths.
  std::function<void(Logger&)> call;
};

TEST(Compose, SpacesOnlyBetweenNonTextNeighbours) {
  // Some cases capture port and view by reference, so both must outlive the loop that runs them.
  const std::string port = "8080";
  const std::string_view view = "view";
  const ComposeCase cases[] = {
      {"Creating item with ID: 123e4567-e89b-12d3-a456-426614174000",
       [](Logger& l) { l.Info("Creating item with ID: ", kId); }},
      {"Failed to create item: failed to create item: connection refused",
       [](Logger& l) { l.Info("Failed to create item: ", kFailure); }},
      {"Starting HTTP server on 8080",
       [&](Logger& l) { l.Info("Starting HTTP server on ", port); }},
      {"Failed to load config JWT_SECRET environment variable is required",
       [](Logger& l) {
         l.Info("Failed to load config ",
                kb::Error::Plain("JWT_SECRET environment variable is required"));
       }},
      {"Shutting down server...", [](Logger& l) { l.Info("Shutting down server..."); }},
      {"ab", [](Logger& l) { l.Info("a", "b"); }},
      {"aview", [&](Logger& l) { l.Info("a", view); }},
      {"1 2 3", [](Logger& l) { l.Info(1, 2, 3); }},
      {"1a2", [](Logger& l) { l.Info(1, "a", 2); }},
      {"a1 2b", [](Logger& l) { l.Info("a", 1, 2u, "b"); }},
      {"failed to create item: connection refused 123e4567-e89b-12d3-a456-426614174000 7",
       [](Logger& l) { l.Info(kFailure, kId, std::size_t{7}); }},
      {"-9223372036854775808 18446744073709551615",
       [](Logger& l) {
         l.Info(std::numeric_limits<std::int64_t>::min(),
                std::numeric_limits<std::uint64_t>::max());
       }},
      {"", [](Logger& l) { l.Info(); }},
      {"", [](Logger& l) { l.Info(""); }},
  };
  for (const ComposeCase& c : cases) {
    RecordingLogger log;
    c.call(log);
    // Even a call without arguments writes one entry, with an empty message. The assertion also
    // guards the index below.
    ASSERT_EQ(log.entries.size(), 1u) << c.expected;
    EXPECT_EQ(log.entries[0].message, c.expected);
  }
}

TEST(Compose, LevelsReachTheSinkAndDebugIsDropped) {
  RecordingLogger log;
  log.Debug("dropped ", 1);
  log.Info("i");
  log.Warn("w");
  log.Error("e");
  // Three entries from four calls show that the debug message did not reach Write, and that the
  // rest kept their order and levels.
  EXPECT_EQ(log.entries,
            (std::vector<Entry>{{Level::Info, "i"}, {Level::Warning, "w"}, {Level::Error, "e"}}));
}

}  // namespace
}  // namespace kb::logger
