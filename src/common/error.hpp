// Errors travel as values. An Error carries the message a caller may log or
// wrap; Wrap builds the "<action>: <cause>" chain the stores and services use.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kb {

enum class ErrorKind {
  Plain,        // any failure; its text is for logs, never for clients
  Validation,   // a failure whose message may be shown to the client unchanged
  Canceled,     // the request's context was cancelled (client went away)
  Busy,         // refused at once because too much work is waiting; worth retrying
  Duplicate,    // a write refused because a unique key already holds its value
  InUse,        // a listening address another socket holds already
  NotFound,     // no row matched: the record is absent or another organization's
  Unavailable,  // the database could not be reached or its connection was lost
  Conflict,     // refused because it would break a rule that holds across rows
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Plain;

  static Error Plain(std::string message) { return {std::move(message), ErrorKind::Plain}; }
  static Error Validation(std::string message) {
    return {std::move(message), ErrorKind::Validation};
  }
  static Error Canceled() { return {"context canceled", ErrorKind::Canceled}; }
  static Error Busy(std::string message) { return {std::move(message), ErrorKind::Busy}; }
  static Error NotFound(std::string message) { return {std::move(message), ErrorKind::NotFound}; }
  static Error Unavailable(std::string message) {
    return {std::move(message), ErrorKind::Unavailable};
  }
};

template <class T = void>
using Result = std::expected<T, Error>;

// Unexpected values, spelled the way call sites read best.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error::Plain(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// "failed to create item" + cause -> "failed to create item: <cause>". The kind
// of the cause is kept so a cancellation, a refusal for load, a duplicate, a
// missing row or an outage stays recognisable after wrapping; a validation
// text becomes a plain failure, since the wrapped message is no longer one to
// show the client.
inline Error Wrap(std::string_view action, const Error& cause) {
  std::string message;
  message.reserve(action.size() + 2 + cause.message.size());
  message.append(action).append(": ").append(cause.message);
  const bool kept = cause.kind != ErrorKind::Validation;
  return Error{std::move(message), kept ? cause.kind : ErrorKind::Plain};
}

}  // namespace kb
