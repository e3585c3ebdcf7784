// Positions as texts and the event's JSON form.
#include "models/event_form.hpp"

#include <charconv>

#include "json/string.hpp"
#include "models/json_forms.hpp"

namespace kb::models {

namespace {

// A decimal without sign or superfluous leading zero that fits T.
template <class T>
std::optional<T> ReadDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  if (text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string PositionText(FeedPosition position) {
  std::string text = std::to_string(position.Xact);
  text.push_back('-');
  text += std::to_string(position.ID);
  return text;
}

std::optional<FeedPosition> ParsePosition(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto xact = ReadDecimal<std::uint64_t>(text.substr(0, dash));
  auto id = ReadDecimal<std::int64_t>(text.substr(dash + 1));
  if (!xact || !id) return std::nullopt;
  return FeedPosition{*xact, *id};
}

void AppendEventJson(std::string& out, const StockEvent& event) {
  const std::size_t start = out.size();
  AppendJson(out, event.Movement);
  // The entry's form is one object: its closing brace makes way for the
  // position.
  if (out.size() > start && out.back() == '}') out.pop_back();
  out.append(",\"position\":");
  json::AppendString(out, PositionText(event.Position));
  out.push_back('}');
}

}  // namespace kb::models
