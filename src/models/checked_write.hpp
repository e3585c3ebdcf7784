// A write the client made conditional on the record it last saw (If-Match):
// the check it asks of the stored record, and what the write did.
#pragma once

#include <functional>

namespace kb::models {

// True when the stored record is the one the client expects.
template <class Record>
using RecordCheck = std::function<bool(const Record&)>;

// The record the write left (for a deletion, the one it removed), or, when
// refused, the stored record that failed the check.
template <class Record>
struct CheckedWrite {
  Record record;
  bool refused = false;
};

}  // namespace kb::models
