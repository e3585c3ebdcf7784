// The encoders of the typed statement arguments and their bookkeeping.
#include "repository/arguments.hpp"

#include <charconv>

namespace kb::repository {

Arguments& Arguments::Add(std::string_view text) {
  slots_.push_back(Slot{bytes_.size(), text.size(), true});
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

Arguments& Arguments::Add(const Uuid& id) {
  const Uuid::Text text = id.ToChars();
  return Add(std::string_view(text.data(), text.size()));
}

Arguments& Arguments::Add(const Timestamp& at) { return Add(std::string_view(at.Format())); }

Arguments& Arguments::AddInteger(std::int64_t value) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return Add(std::string_view(text, static_cast<std::size_t>(end - text)));
}

Arguments& Arguments::AddNull() {
  slots_.push_back(Slot{0, 0, false});
  return *this;
}

std::span<const database::Param> Arguments::Params() const {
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

}  // namespace kb::repository
