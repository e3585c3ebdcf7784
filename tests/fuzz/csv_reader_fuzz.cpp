// Fuzz target for the CSV reader: the text read whole and read in pieces (of
// a size the first byte picks) gives the same records and fails on the same
// record; the records read, written back with RFC 4180 quoting, read again
// to the same records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/reader.hpp"
#include "fuzz_check.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;

struct Outcome {
  Records records;
  std::optional<std::int64_t> failed_at;
};

Outcome Read(std::string_view text, std::size_t piece) {
  kb::csv::Reader reader;
  Outcome outcome;
  auto drain = [&] {
    for (;;) {
      auto next = reader.Next();
      if (!next) {
        outcome.failed_at = reader.RecordNumber();
        return false;
      }
      if (!*next) return true;
      outcome.records.emplace_back(reader.Fields().begin(), reader.Fields().end());
    }
  };
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.Feed(text.substr(at, piece));
    if (!drain()) return outcome;
  }
  reader.Finish();
  drain();
  return outcome;
}

std::string Write(const Records& records) {
  std::string out;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(text, text.size() + 1);
  const Outcome pieces = Read(text, piece);
  KB_FUZZ_CHECK(whole.records == pieces.records);
  KB_FUZZ_CHECK(whole.failed_at == pieces.failed_at);
  if (!whole.failed_at) {
    const Outcome again = Read(Write(whole.records), 4096);
    KB_FUZZ_CHECK(!again.failed_at);
    KB_FUZZ_CHECK(again.records == whole.records);
  }
  return 0;
}
