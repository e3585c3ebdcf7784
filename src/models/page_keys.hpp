// Where a page of the combined search or of the history, or a part of a list
// read in parts, ends: the sort key of its last row, from which the next one
// continues (a keyset position), so a walk reads only its parts whatever their depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/timestamp.hpp"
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

// An item or a location in the lists' order: by name (its first 512
// characters, then all of it), then by id.
struct NameKey {
  std::string Name;
  Uuid ID;
};

// A placement in the lists' order, newest first: by created_at, then by id,
// the greater first.
struct PlacementKey {
  Timestamp CreatedAt;
  Uuid ID;
};

// A page and, when rows follow its last one, the key of that last row.
template <class Page, class Key>
struct Continued {
  Page page;
  std::optional<Key> next;
};

// A part of a list read in parts: up to its limit of records and, when
// records follow, the key of its last one.
template <class Record, class Key>
using Part = Continued<std::vector<Record>, Key>;

}  // namespace kb::models
