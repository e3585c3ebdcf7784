// CSV forms of the records an organization exports: a header row naming the
// record's JSON members in the order its JSON answer has them, and one row
// per record with each member's value as text. Texts are written as they
// are, numbers and times in their JSON text (times without the quotes), an
// absent value as an empty field, free-form objects as their compact JSON
// text; a member its JSON form leaves out when absent still has its column.
// Quoting is csv::AppendField's.
#pragma once

#include <string>

#include "models/records.hpp"

namespace kb::models {

// The header row, CRLF included. Defined for Item, StorageLocation and
// ItemPlacement.
template <class Record>
void AppendCsvHeader(std::string& out);

// One record's row, CRLF included.
void AppendCsvRow(std::string& out, const Item& record);
void AppendCsvRow(std::string& out, const StorageLocation& record);
void AppendCsvRow(std::string& out, const ItemPlacement& record);

}  // namespace kb::models
