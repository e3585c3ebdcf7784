// The stock ledger's write side, shared by the statements that change stock:
// each change records its row in stock_movements within the same statement,
// so the change and its ledger row commit or fail together.
#pragma once

#include <string>
#include <string_view>

namespace kb::repository {

// The start of the ledger insert; a SELECT of organization_id, placement_id,
// item_id, kind, from_location_id, to_location_id, quantity_before,
// quantity_after, user_id, user_email follows. id and created_at are drawn
// by the database when the row is written, after the change has locked its
// placement, so they follow the order of the changes.
inline constexpr std::string_view kRecordMovements =
    "INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
    "from_location_id, to_location_id, quantity_before, quantity_after, user_id, user_email) ";

// The statement that deletes the placements matching `where` and records each
// as removed by the acting user ($3 the user's id, $4 the e-mail; $1 and $2
// are left to `where` and `then`). `then` is the main statement run alongside
// (an item's or a location's DELETE), whose row count the statement reports;
// when it is empty, the recording is the main statement and the count is
// that of the removed placements. `first`, when given, is a named
// sub-statement ("locked AS (...)") written before the others, for `where`
// and `then` to read.
std::string RemovingPlacements(std::string_view where, std::string_view then,
                               std::string_view first = {});

}  // namespace kb::repository
