// ValidationError: a failure of the authentication service whose message may
// be shown to the client unchanged. It is an Error of kind Validation and is
// recognised by that kind alone.
#pragma once

#include <string>

#include "common/error.hpp"

namespace kb::service {

inline Error ValidationError(std::string message) { return Error::Validation(std::move(message)); }

inline bool IsValidationError(const Error& error) { return error.kind == ErrorKind::Validation; }

}  // namespace kb::service
