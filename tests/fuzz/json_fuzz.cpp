// Fuzz target for the JSON reader and the free-form writer: any text either
// fails cleanly or reads into a value that survives a write and a second read
// unchanged, and the sorted writer's text is a fixed point.
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/free_form.hpp"
#include "json/reader.hpp"

namespace {

// Takes every member and counts them, as body binding does.
class CountingSink final : public kb::json::MemberSink {
 public:
  bool Wants(std::string_view key) override { return !key.starts_with("skip"); }
  bool OnMember(std::string_view, boost::json::value&&, std::string_view) override {
    ++members;
    return true;
  }
  std::size_t members = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = kb::json::ReadValue(text)) {
    // Boost's writer and our reader agree on every value the reader builds.
    const std::string boost_text = boost::json::serialize(*value);
    auto again = kb::json::ReadValue(boost_text);
    KB_FUZZ_CHECK(again.has_value());
    KB_FUZZ_CHECK(*again == *value);

    // The free-form writer's text reads back to a value it writes identically.
    std::string sorted;
    kb::json::AppendValue(sorted, *value);
    auto reread = kb::json::ReadValue(sorted);
    KB_FUZZ_CHECK(reread.has_value());
    std::string sorted_again;
    kb::json::AppendValue(sorted_again, *reread);
    KB_FUZZ_CHECK(sorted == sorted_again);

    // Exactly one value: it is also the first value of the text.
    auto first = kb::json::ReadFirstValue(text);
    KB_FUZZ_CHECK(first.has_value() && *first == *value);
  }

  auto object = kb::json::DecodeOptionalObject(text);
  if (object && *object) {
    const std::string encoded = kb::json::EncodeObject(**object);
    auto decoded = kb::json::DecodeOptionalObject(encoded);
    KB_FUZZ_CHECK(decoded.has_value() && decoded->has_value());
    KB_FUZZ_CHECK(kb::json::EncodeObject(**decoded) == encoded);
  }

  CountingSink sink;
  auto top = kb::json::ReadFirstObjectMembers(text, sink);
  if (top && *top == kb::json::TopLevel::Null) KB_FUZZ_CHECK(sink.members == 0);
  return 0;
}
