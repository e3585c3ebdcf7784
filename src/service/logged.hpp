// The one "look up, log, fail" step of the services: a store step's outcome
// passed on as it is, a failure logged first as "<failure><cause>".
#pragma once

#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "logger/logger.hpp"

namespace kb::service {

template <class T>
Result<T> Logged(logger::Logger& log, Result<T> outcome, std::string_view failure) {
  if (!outcome) log.Error(failure, outcome.error());
  return outcome;
}

}  // namespace kb::service
