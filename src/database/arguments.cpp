// The encoders of the typed statement arguments and their bookkeeping.
#include "database/arguments.hpp"

#include <charconv>

namespace kb::database {

// Encoders append their text to one shared buffer, Added records its offset and length, and Params
// builds the views on request. Offsets stay right when the buffer grows and moves; pointers taken
// while encoding would not.
void ParamText::Append(std::string_view text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void ParamEncoder<Uuid>::Encode(ParamText& out, const Uuid& value) {
  const Uuid::Text text = value.ToChars();
  out.Append({text.data(), text.size()});
}

void ParamEncoder<Timestamp>::Encode(ParamText& out, const Timestamp& value) {
  out.Append(value.Format());
}

void EncodeInteger(ParamText& out, std::int64_t value) {
  // Enough for the longest 64-bit value, a sign and 19 digits.
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.Append({text, static_cast<std::size_t>(end - text)});
}

// The false flag tells NULL from an empty text, which also has size 0.
void Arguments::AddNull() { slots_.push_back(Slot{0, 0, false}); }

void Arguments::Added(std::size_t begin) {
  slots_.push_back(Slot{begin, bytes_.size() - begin, true});
}

std::span<const Param> Arguments::Params() const {
  params_.clear();
  params_.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    if (slot.present) {
      params_.emplace_back(std::string_view(bytes_.data() + slot.begin, slot.size));
    } else {
      params_.emplace_back(std::nullopt);
    }
  }
  return params_;
}

}  // namespace kb::database
