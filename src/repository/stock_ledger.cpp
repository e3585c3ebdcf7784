// Composes the statements that remove placements together with their ledger
// rows.
#include "repository/stock_ledger.hpp"

namespace kb::repository {

std::string RemovingPlacements(std::string_view where, std::string_view then,
                               std::string_view first) {
  std::string sql = "WITH ";
  if (!first.empty()) sql.append(first).append(", ");
  sql.append("removed AS (DELETE FROM item_placements WHERE ");
  sql.append(where);
  sql.append(" RETURNING id, organization_id, item_id, location_id, quantity)");
  constexpr std::string_view kRemovals =
      "SELECT organization_id, id, item_id, 'removed', location_id, NULL, quantity, NULL, $3, $4 "
      "FROM removed";
  if (then.empty()) {
    sql.append(" ").append(kRecordMovements).append(kRemovals);
  } else {
    sql.append(", recorded AS (").append(kRecordMovements).append(kRemovals).append(") ");
    sql.append(then);
  }
  return sql;
}

}  // namespace kb::repository
