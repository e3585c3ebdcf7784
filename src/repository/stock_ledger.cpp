// Composes the ledger's part of the statements that change stock.
#include "repository/stock_ledger.hpp"

namespace kb::repository {

// The key's id alone decides: an actor that has one counts as an API key even if its user fields
// are filled. AddActor tests the same member, so the text chosen and the values bound agree.
ActorKind KindOf(const models::Actor& actor) {
  return actor.ApiKeyID ? ActorKind::ApiKey : ActorKind::User;
}

std::string RecordMovements(ActorKind kind) {
  std::string sql =
      "INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
      "from_location_id, to_location_id, quantity_before, quantity_after, user_id, user_email";
  // The key column comes last, which is why ActorValues puts its two NULLs before the key's id.
  sql.append(kind == ActorKind::ApiKey ? ", api_key_id) " : ") ");
  return sql;
}

// With first = 3 a user gives "$3, $4" and a key gives "NULL, NULL, $3".
std::string ActorValues(ActorKind kind, int first) {
  std::string values;
  if (kind == ActorKind::ApiKey) {
    values.append("NULL, NULL, $").append(std::to_string(first));
  } else {
    values.append("$").append(std::to_string(first));
    values.append(", $").append(std::to_string(first + 1));
  }
  return values;
}

int ActorPlaceholders(ActorKind kind) { return kind == ActorKind::ApiKey ? 1 : 2; }

void AddActor(Arguments& args, const models::Actor& actor) {
  if (actor.ApiKeyID) {
    args.Add(*actor.ApiKeyID);
  } else {
    args.Add(actor.UserID).Add(actor.Email);
  }
}

ByActor RemovingPlacements(std::string_view where, std::string_view then,
                           std::string_view first) {
  ByActor texts;
  for (const ActorKind kind : {ActorKind::User, ActorKind::ApiKey}) {
    std::string sql = "WITH ";
    if (!first.empty()) sql.append(first).append(", ");
    sql.append("removed AS (DELETE FROM item_placements WHERE ");
    sql.append(where);
    sql.append(" RETURNING id, organization_id, item_id, location_id, quantity)");
    // The values stand in the column order of RecordMovements. A removal has no destination and no
    // quantity after, so both are NULL; the deleted row's quantity is the one before.
    const std::string removals =
        "SELECT organization_id, id, item_id, 'removed', location_id, NULL, quantity, NULL, " +
        ActorValues(kind, 3) + " FROM removed";
    if (then.empty()) {
      sql.append(" ").append(RecordMovements(kind)).append(removals);
    } else {
      // PostgreSQL runs a data-changing WITH part to its end even when the main statement never
      // reads it, so the ledger rows are written whatever `then` selects.
      sql.append(", recorded AS (").append(RecordMovements(kind)).append(removals).append(") ");
      sql.append(then);
    }
    texts[static_cast<std::size_t>(kind)] = std::move(sql);
  }
  return texts;
}

}  // namespace kb::repository
