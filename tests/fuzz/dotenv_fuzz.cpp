// Fuzz target for the .env parser. Variables it gives, written back as
// single-quoted lines (where their text allows), parse to the same variables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/dotenv.hpp"
#include "fuzz_check.hpp"

namespace {

bool IsNameText(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// A single-quoted value is taken literally, unless it holds a line end, a
// quote (which would end it) or '#' (a comment mark).
bool QuotesLiterally(std::string_view value) {
  return value.find_first_of("\n\r'#") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto variables = kb::config::ParseDotEnv(text);
  if (!variables) return 0;

  std::vector<kb::config::EnvVariable> kept;
  std::string written;
  for (const auto& variable : *variables) {
    KB_FUZZ_CHECK(variable.key.find('\n') == std::string::npos);
    if (!IsNameText(variable.key) || !QuotesLiterally(variable.value)) continue;
    if (variable.key == "export") continue;  // "export='x'" is a key named export
    // A value may expand to just under the line bound, but written out with
    // its key and quotes it would be a line at or over it, which the parser
    // refuses.
    if (variable.key.size() + variable.value.size() + 3 >= kb::config::kMaxDotEnvLineBytes)
      continue;
    kept.push_back(variable);
    written += variable.key + "='" + variable.value + "'\n";
  }
  auto again = kb::config::ParseDotEnv(written);
  KB_FUZZ_CHECK(again.has_value());
  KB_FUZZ_CHECK(*again == kept);
  return 0;
}
