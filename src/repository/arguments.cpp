// The encoders of the typed statement arguments and their bookkeeping.
#include "repository/arguments.hpp"

#include <charconv>
#include <string>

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

// Sent in UTC: the server takes offsets only up to 15:59:59 while RFC 3339
// allows 23:59, and Format writes whole minutes, which would move an instant
// read with an offset of seconds. The server knows no year 0 either: years up
// to 0 (from 1 BC on back, in the proleptic calendar) go with its " BC"
// suffix.
Arguments& Arguments::Add(const Timestamp& at) {
  Timestamp utc = at;
  utc.offset_seconds = 0;
  const std::string text = utc.Format();
  const bool negative = text.front() == '-';
  const std::size_t year_end = text.find('-', 1);
  std::int64_t year = 0;
  std::from_chars(text.data() + (negative ? 1 : 0), text.data() + year_end, year);
  if (negative) year = -year;
  if (year > 0) return Add(std::string_view(text));
  std::string before_era = std::to_string(1 - year);
  if (before_era.size() < 4) before_era.insert(0, 4 - before_era.size(), '0');
  before_era.append(std::string_view(text).substr(year_end)).append(" BC");
  return Add(std::string_view(before_era));
}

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
