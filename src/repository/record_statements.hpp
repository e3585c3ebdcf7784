// The statement texts and arguments a stored record gives by its descriptor
// (records_metadata.hpp): its column list, its INSERT, its UPDATE, and its
// members bound in column order. A member added to a record and its
// descriptor is then read, written and changed by every statement built
// here, with only its column to add to the schema. Defined for the stored
// records in record_statements.cpp, so the stores need neither the
// descriptors nor Boost.Describe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "repository/arguments.hpp"
#include "models/records.hpp"

namespace kb::repository {

// "id, organization_id, ...": Record's columns in descriptor order, each
// after prefix ("i." gives "i.id, i.organization_id, ...").
template <class Record>
std::string ColumnsOf(std::string_view prefix = {});

// "INSERT INTO table (columns) VALUES ($1, ...)", bound by ArgumentsOf.
template <class Record>
std::string InsertOf(std::string_view table);

// "SELECT columns FROM table rest".
template <class Record>
std::string SelectOf(std::string_view table, std::string_view rest);

// The UPDATE of every member past the first `keys`, which name the row, but
// created_at (set once, by the INSERT): "UPDATE table SET name = $3, ...
// WHERE id = $1 AND organization_id = $2", bound by ChangeArgumentsOf.
template <class Record>
std::string UpdateOf(std::string_view table, std::size_t keys);

// "name IS NOT DISTINCT FROM $first AND ...": each member UpdateOf would
// change (past the first `keys`) still holds the value bound for it, NULL
// included; bound by AddUnchangedArguments. The guard of a change that must
// find the row as it was read.
template <class Record>
std::string UnchangedCondition(std::size_t keys, std::size_t first);

// UpdateOf, changing the row only while it is as it was read: "UPDATE ...
// WHERE id = $1 AND organization_id = $2 AND name IS NOT DISTINCT FROM $n
// ...", bound by ChangeArgumentsOf(new) then AddUnchangedArguments(seen).
template <class Record>
std::string UpdateIfUnchangedOf(std::string_view table, std::size_t keys);

// Adds the members UnchangedCondition compares, from the record as read.
template <class Record>
void AddUnchangedArguments(Arguments& args, const Record& seen, std::size_t keys);

// Every member of record in column order, as InsertOf binds them. A
// free-form member is sent as its compact sorted JSON text (the encoder has
// no failing input: numbers JSON cannot hold are written as null, so there
// is no "failed to marshal" case), an absent one as JSON null, or as the
// empty text for coordinates, which live in a text column where the empty
// text marks "none".
template <class Record>
Arguments ArgumentsOf(const Record& record);

// The members UpdateOf binds: all but created_at, in column order.
template <class Record>
Arguments ChangeArgumentsOf(const Record& record);

}  // namespace kb::repository
