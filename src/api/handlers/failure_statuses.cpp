// Writing an endpoint's answer to a failed service call.
#include "api/handlers/failure_statuses.hpp"

namespace kb::handlers {

void WriteFailure(http::Response& response, const FailureStatuses& row, const Error& failure) {
  const FailureAnswer answer = row.For(failure.kind);
  response.JsonError(answer.status, answer.message.empty() ? failure.message : answer.message);
  if (answer.retryAfter) response.headers.emplace_back("Retry-After", "1");
}

}  // namespace kb::handlers
