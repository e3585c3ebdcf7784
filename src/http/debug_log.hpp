// Diagnostic lines of debug mode, tagged "[HTTP-debug]". Silent in release
// and test modes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kb::http {

class DebugLog {
 public:
  explicit DebugLog(bool enabled) : enabled_(enabled) {}
  bool Enabled() const { return enabled_; }

  void EngineCreated() const;
  void Route(std::string_view method, std::string_view path, std::string_view name,
             std::size_t chain_length) const;
  void TrustedProxies(bool all, std::string_view list) const;
  void Listening(std::string_view address) const;
  void Redirect(unsigned status, std::string_view from, std::string_view to) const;
  void ServingError(std::string_view error) const;  // standard error

 private:
  bool enabled_;
};

}  // namespace kb::http
