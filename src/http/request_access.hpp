// The engine's side door into Request: filling it from the parsed message and
// resetting it between requests of one connection without giving up capacity.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace kb::http {

class RequestAccess {
 public:
  static void Reset(Request& r) {
    r.method_ = {};
    r.target_ = {};
    r.path_ = {};
    r.raw_query_ = {};
    r.body_ = {};
    r.stream_ = nullptr;
    r.headers_.clear();
    r.params_.clear();
    r.query_.reset();
    r.context_ = Context{};
    r.values_.Clear();
  }
  static void SetLine(Request& r, std::string_view method, std::string_view target,
                      std::string_view path, std::string_view raw_query) {
    r.method_ = method;
    r.target_ = target;
    r.path_ = path;
    r.raw_query_ = raw_query;
  }
  static void SetBody(Request& r, std::string_view body) { r.body_ = body; }
  static void SetStream(Request& r, BodyStream* stream) { r.stream_ = stream; }
  static void SetContext(Request& r, Context context) { r.context_ = context; }
  static auto& Headers(Request& r) { return r.headers_; }
  static const auto& Headers(const Request& r) { return r.headers_; }
  static auto& Params(Request& r) { return r.params_; }
  static std::string_view Target(const Request& r) { return r.target_; }
};

}  // namespace kb::http
