// A stock event of the change feed: a ledger entry with its position in
// commit order, and the texts clients see of both. A position is the pair
// (id of the writing transaction, entry id), compared as a pair; clients get
// it as "<xact>-<id>" and hand it back as it was, never reading into it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "models/stock_movement.hpp"

namespace kb::models {

struct FeedPosition {
  std::uint64_t Xact = 0;
  std::int64_t ID = 0;
  auto operator<=>(const FeedPosition&) const = default;
};

// Before every entry: entries older than the feed all carry transaction 0
// and ids from 1.
inline constexpr FeedPosition kFeedStart{};

struct StockEvent {
  Uuid OrganizationID;
  FeedPosition Position;
  StockMovement Movement;
};

// "<xact>-<id>", both in decimal.
std::string PositionText(FeedPosition position);

// The position a text names, or nullopt for anything PositionText does not
// write (signs, spaces, leading zeros past a lone 0, values out of range).
std::optional<FeedPosition> ParsePosition(std::string_view text);

// The history entry's JSON form with "position" added as its last member.
void AppendEventJson(std::string& out, const StockEvent& event);

}  // namespace kb::models
