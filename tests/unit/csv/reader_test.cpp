// The CSV reader: quoting, line ends, the byte-order mark, refusals with
// their record numbers, each read whole and a byte at a time.
#include "csv/reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kb::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Holds what a run produced up to its end or its first refusal, so records read before a refusal
// are kept.
struct Outcome {
  Records records;
  std::optional<std::int64_t> failed_at;  // the record number of a refusal
};

// Drains the reader after each piece, so a refusal surfaces at the piece that caused it. The piece
// size must not be zero, or the loop would never advance.
Outcome ReadAll(std::string_view text, std::size_t piece) {
  Reader reader;
  Outcome outcome;
  // Returns true when the reader needs more text, false once it has refused.
  auto drain = [&]() {
    for (;;) {
      auto next = reader.Next();
      if (!next) {
        outcome.failed_at = reader.RecordNumber();
        return false;
      }
      // The outer test caught a refusal; a false value inside means no complete record is buffered
      // yet.
      if (!*next) return true;
      outcome.records.emplace_back(reader.Fields().begin(), reader.Fields().end());
    }
  };
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.Feed(text.substr(at, piece));
    if (!drain()) return outcome;
  }
  // Only the end of the text completes a last record without a line end: "a,b\n1,2" gives up its
  // second record in the drain after this call.
  reader.Finish();
  drain();
  return outcome;
}

TEST(CsvReader, ReadsQuotingAndLineEnds) {
  const struct {
    std::string text;
    Records records;
  } cases[] = {
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"\xEF\xBB\xBF"
       "a\n1\n",
       {{"a"}, {"1"}}},
      {"a,b\n\"x,y\",\"say \"\"hi\"\"\"\n", {{"a", "b"}, {"x,y", "say \"hi\""}}},
      {"a\n\"two\r\nlines\"\n", {{"a"}, {"two\r\nlines"}}},
      {"a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"a\n\"\"\n", {{"a"}, {""}}},
      {"a\n\n1\n\r\n", {{"a"}, {"1"}}},
      {"a,b\nend,\n", {{"a", "b"}, {"end", ""}}},
      {"n\n\xC3\xA9t\xC3\xA9\n", {{"n"}, {"\xC3\xA9t\xC3\xA9"}}},
      {"n\nlone\rcr\n", {{"n"}, {"lone\rcr"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // One past the size keeps the step above zero for the empty text; single bytes split CRLF,
    // doubled quotes and multi-byte characters across feeds.
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}}) {
      const Outcome outcome = ReadAll(c.text, piece);
      EXPECT_FALSE(outcome.failed_at) << c.text;
      EXPECT_EQ(outcome.records, c.records) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(CsvReader, RefusesBadTextNamingItsRecord) {
  const struct {
    std::string text;
    // Counted from 0 with the header included: in "a\nok\nbad\xFF\n" the bad byte is in record 2.
    std::int64_t record;
  } cases[] = {
      {"a\n1\n\"open\n", 2},   {"a\n\"x\"y\n", 1}, {"a\nx\"y\n", 1},
      {"a\nok\nbad\xFF\n", 2}, {"\xC3(\n", 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {c.text.size() + 1, std::size_t{1}}) {
      const Outcome outcome = ReadAll(c.text, piece);
      EXPECT_EQ(outcome.failed_at, c.record) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(CsvReader, RefusesARecordPastItsBound) {
  std::string text = "a\n\"";
  text.append(Reader::kMaxRecordBytes + 1, 'x');
  // Still arriving, or complete in one piece: refused the same.
  EXPECT_EQ(ReadAll(text, 64 * 1024).failed_at, 1);
  // The closing quote and newline add two bytes, so a piece of size + 3 holds the whole text.
  EXPECT_EQ(ReadAll(text + "\"\n", text.size() + 3).failed_at, 1);
}

}  // namespace
}  // namespace kb::csv
