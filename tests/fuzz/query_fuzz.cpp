// Fuzz target for the query string: parsing into pairs, binding the search
// request, and query integers. Pairs written back with every byte escaped
// parse to the same pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/query.hpp"
#include "models/binding.hpp"

namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const auto pairs = kb::http::ParseQuery(raw);
  std::string written;
  for (const auto& pair : pairs) {
    if (!written.empty()) written += '&';
    AppendEscaped(written, pair.key);
    written += '=';
    AppendEscaped(written, pair.value);
  }
  const auto again = kb::http::ParseQuery(written);
  KB_FUZZ_CHECK(again.size() == pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    KB_FUZZ_CHECK(again[i].key == pairs[i].key && again[i].value == pairs[i].value);
  }

  auto first = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& pair : pairs) {
      if (pair.key == key) return pair.value;
    }
    return std::nullopt;
  };
  (void)kb::models::BindSearchRequest(first);

  // A query integer that reads, written in base 10, reads as itself.
  if (auto n = kb::models::ParseQueryInteger(raw)) {
    KB_FUZZ_CHECK(kb::models::ParseQueryInteger(std::to_string(*n)) == n);
  }
  return 0;
}
