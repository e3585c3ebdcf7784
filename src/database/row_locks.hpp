// Which statements may wait on row locks: those that take them (UPDATE,
// DELETE, SELECT ... FOR UPDATE/SHARE) wait for any other transaction holding
// the same rows. Such a statement gets a connection with nothing else in
// flight and nothing sent behind it, so its wait holds up no other request.
#pragma once

#include <cstddef>
#include <string_view>

#include "database/text_map.hpp"

namespace kb::database {

bool MayWaitOnRowLocks(std::string_view sql);

// MayWaitOnRowLocks, read once per statement text: the service runs a small,
// fixed set of texts, so each is scanned the first time and looked up after.
// Used by one thread only.
class RowLockClasses {
 public:
  bool MayWait(std::string_view sql);

 private:
  // Past this many texts (only a caller building texts on the fly gets
  // there), a new text is scanned on every call and not remembered.
  static constexpr std::size_t kMostTexts = 4096;
  TextMap<bool> known_;
};

}  // namespace kb::database
