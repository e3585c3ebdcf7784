// Where a page of the combined search or of the history ends: the sort key
// of its last row, from which the next page continues (a keyset position),
// so a walk page by page reads only its pages whatever their depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/uuid.hpp"

namespace kb::models {

// A row of the combined search, in its order: item name, location name,
// placement id.
struct SearchKey {
  std::string ItemName;
  std::string LocationName;
  Uuid PlacementID;
};

// An entry of the history, newest first: its created_at, in microseconds
// since 1970, and its id.
struct HistoryKey {
  std::int64_t CreatedMicros = 0;
  std::int64_t ID = 0;
};

// A page and, when rows follow its last one, the key of that last row.
template <class Page, class Key>
struct Continued {
  Page page;
  std::optional<Key> next;
};

}  // namespace kb::models
