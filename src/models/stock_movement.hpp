// The stock ledger's records: one movement (an entry of the history), the
// history query and one page of the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::models {

// One change of a placement's stock. Kind is "placed", "moved", "recounted"
// or "removed"; what the optional members hold for each kind: placed has no
// FromLocationID and no QuantityBefore, removed no ToLocationID and no
// QuantityAfter.
struct StockMovement {
  std::int64_t ID = 0;
  std::string Kind;
  Uuid PlacementID;
  Uuid ItemID;
  std::optional<Uuid> FromLocationID;
  std::optional<Uuid> ToLocationID;
  std::optional<std::int64_t> QuantityBefore;
  std::optional<std::int64_t> QuantityAfter;
  // The acting user; none on the opening entries of placements older than
  // the ledger and on changes made with an API key, which ApiKeyID names.
  std::optional<Uuid> UserID;
  std::optional<std::string> UserEmail;
  Timestamp CreatedAt;
  std::optional<Uuid> ApiKeyID;
};

// Read from the query string; an absent filter is not applied. LocationID
// matches the origin or the destination; Since and Until bound created_at,
// both inclusive.
struct HistoryRequest {
  std::optional<Uuid> ItemID;       // "item_id"
  std::optional<Uuid> LocationID;   // "location_id"
  std::optional<Uuid> PlacementID;  // "placement_id"
  std::optional<Timestamp> Since;   // "since"
  std::optional<Timestamp> Until;   // "until"
  std::int64_t Page = 1;            // "page"
  std::int64_t PageSize = 20;       // "page_size"
};

struct HistoryResponse {
  List<StockMovement> Items;  // newest first; absent when the page is empty
  std::int64_t TotalCount = 0;
};

}  // namespace kb::models
