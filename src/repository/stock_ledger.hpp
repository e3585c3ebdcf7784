// The stock ledger's write side, shared by the statements that change stock:
// each change records its row in stock_movements within the same statement,
// so the change and its ledger row commit or fail together.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "repository/arguments.hpp"
#include "models/actor.hpp"

namespace kb::repository {

// Who made a change: a user (named by id and e-mail) or an API key (named by
// its id alone). A user's changes never mention the key column, so they are
// written as before on a schema that does not have it yet.
enum class ActorKind { User = 0, ApiKey = 1 };
ActorKind KindOf(const models::Actor& actor);

// The start of the ledger insert for changes by `kind`; a SELECT of
// organization_id, placement_id, item_id, kind, from_location_id,
// to_location_id, quantity_before, quantity_after and the actor's values
// (ActorValues) follows. id and created_at are drawn by the database when the
// row is written, after the change has locked its placement, so they follow
// the order of the changes.
std::string RecordMovements(ActorKind kind);

// The actor's values in the ledger SELECT, from placeholder $first on: the
// user's id and e-mail, or NULL for both and the key's id.
std::string ActorValues(ActorKind kind, int first);
// How many placeholders ActorValues takes.
int ActorPlaceholders(ActorKind kind);

// Binds the actor's placeholders as ActorValues numbers them.
void AddActor(Arguments& args, const models::Actor& actor);

// A statement in its two forms, by the kind of actor it records.
using ByActor = std::array<std::string, 2>;
inline const std::string& For(const ByActor& texts, const models::Actor& actor) {
  return texts[static_cast<std::size_t>(KindOf(actor))];
}

// The statement that deletes the placements matching `where` and records each
// as removed by the actor ($3 on, bound by AddActor; $1 and $2 are left to
// `where` and `then`). `then` is the main statement run alongside (an item's
// or a location's DELETE), whose row count the statement reports; when it is
// empty, the recording is the main statement and the count is that of the
// removed placements. `first`, when given, is a named sub-statement
// ("locked AS (...)") written before the others, for `where` and `then` to
// read.
ByActor RemovingPlacements(std::string_view where, std::string_view then,
                           std::string_view first = {});

}  // namespace kb::repository
