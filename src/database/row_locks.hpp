// Which statements may wait on row locks: those that take them (UPDATE,
// DELETE, SELECT ... FOR UPDATE/SHARE) wait for any other transaction holding
// the same rows. Such a statement gets a connection with nothing else in
// flight and nothing sent behind it, so its wait holds up no other request.
#pragma once

#include <string_view>

namespace kb::database {

bool MayWaitOnRowLocks(std::string_view sql);

}  // namespace kb::database
