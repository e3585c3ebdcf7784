// What a handler sees of an HTTP request. The engine fills it; nothing here
// depends on Beast. Views stay valid for the life of the request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/context.hpp"
#include "common/error.hpp"

namespace kb::http {

// The per-request key/value store that filters use to hand data to handlers.
class Values {
 public:
  using Bytes16 = std::array<std::uint8_t, 16>;
  using Value = std::variant<std::string, Bytes16>;

  void Set(std::string_view key, Value value);
  const Value* Find(std::string_view key) const;
  // Empties the store for the next request on the connection, keeping its
  // room.
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::pair<std::string_view, Value>> entries_;  // keys are literals
};

// The body of a request to a route that reads it as it arrives (see
// Group::HandleStreamed), rather than held whole before the handler runs.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The next bytes of the body, valid until the next call; empty once the
  // body has ended. An error when the body goes past the route's bound, is
  // not framed properly, or its client leaves or is too slow (then
  // ErrorKind::Canceled): the engine answers those itself, whatever the
  // handler writes, and the connection closes after the answer.
  virtual boost::asio::awaitable<Result<std::string_view>> Next() = 0;
};

struct QueryPair {
  std::string key;
  std::string value;
};

class Request {
 public:
  std::string_view Method() const { return method_; }
  // Percent-decoded path, as the router matched it.
  std::string_view Path() const { return path_; }
  // The raw query string without "?", possibly empty.
  std::string_view RawQuery() const { return raw_query_; }
  // The whole body; empty on a route that reads its body as a stream.
  std::string_view Body() const { return body_; }
  // The body as it arrives, on a route registered with HandleStreamed; else
  // nullptr.
  BodyStream* Stream() const { return stream_; }
  // First value of the header, name matched regardless of case.
  std::optional<std::string_view> Header(std::string_view name) const;
  // A ":name" path segment's text, or empty when the route has none.
  std::string_view Param(std::string_view name) const;
  // The query as decoded pairs in order ("+" reads as space, malformed pairs dropped).
  const std::vector<QueryPair>& Query() const;
  // First value of a query key, or nullopt when absent.
  std::optional<std::string_view> QueryFirst(std::string_view key) const;

  const Context& Ctx() const { return context_; }
  // Names the tenant the request acts for, once its identity is known.
  void SetTenant(std::uint64_t tenant) { context_ = context_.ForTenant(tenant); }
  // Hands the rest of the request another context of the same request (one
  // whose work runs apart from the connection's).
  void SetContext(Context context) { context_ = context; }
  Values& Store() { return values_; }
  const Values& Store() const { return values_; }

 private:
  friend class RequestAccess;  // the engine's way in

  std::string_view method_;
  std::string_view target_;  // the raw request-target, for reports
  std::string_view path_;
  std::string_view raw_query_;
  std::string_view body_;
  BodyStream* stream_ = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> headers_;
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  mutable std::optional<std::vector<QueryPair>> query_;
  Context context_;
  Values values_;
};

}  // namespace kb::http
