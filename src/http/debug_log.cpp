// Diagnostic lines of debug mode.
#include "http/debug_log.hpp"

#include <cstdio>
#include <string>

#include "logger/output.hpp"

namespace kb::http {
namespace {

// Builds the tagged text of debug mode and hands it to one helper, which writes it to a file
// descriptor: 1 for notices and warnings, 2 for serving errors. Each method that writes tests the
// flag first, so with debug mode off no text is built. A message is joined into one string before
// the write instead of going out in pieces.
constexpr std::string_view kTag = "[HTTP-debug] ";

void Line(int fd, std::string text) { logger::WriteWhole(fd, text); }

}  // namespace

void DebugLog::EngineCreated() const {
  if (!enabled_) return;
  Line(1, std::string(kTag) +
              "[WARNING] Creating the engine with the access-log and recovery filters "
              "already attached.\n\n");
  Line(1, std::string(kTag) +
              "[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
              " - using env:\texport SERVER_MODE=release\n\n");
}

void DebugLog::Route(std::string_view method, std::string_view path, std::string_view name,
                     std::size_t chain_length) const {
  if (!enabled_) return;
  std::string line(kTag);
  line.append(method);
  // Pads the method to six columns; the space added after the loop separates it from the path even
  // when no padding was needed. "GET" gets three spaces plus one, "DELETE" none plus one, so both
  // paths start in the same column.
  for (std::size_t w = method.size(); w < 6; ++w) line.push_back(' ');
  line.push_back(' ');
  line.append(path);
  // A path of 25 characters or more is neither padded nor cut.
  for (std::size_t w = path.size(); w < 25; ++w) line.push_back(' ');
  line.append(" --> ").append(name).append(" (").append(std::to_string(chain_length));
  line.append(" handlers)\n");
  Line(1, std::move(line));
}

void DebugLog::TrustedProxies(bool all, std::string_view list) const {
  if (!enabled_) return;
  if (all) {
    Line(1, std::string(kTag) +
                "[WARNING] You trusted all proxies, this is NOT safe. Set trusted proxies "
                "to the addresses of your proxies.\n\n");
  } else {
    Line(1, std::string(kTag) + "[WARNING] Forwarded client addresses are trusted from: " +
                std::string(list) + "\n\n");
  }
}

void DebugLog::Listening(std::string_view address) const {
  if (!enabled_) return;
  Line(1, std::string(kTag) + "Listening and serving HTTP on " + std::string(address) + "\n");
}

void DebugLog::Redirect(unsigned status, std::string_view from, std::string_view to) const {
  if (!enabled_) return;
  Line(1, std::string(kTag) + "redirecting request " + std::to_string(status) + ": " +
              std::string(from) + " --> " + std::string(to) + "\n");
}

void DebugLog::ServingError(std::string_view error) const {
  if (!enabled_) return;
  Line(2, std::string(kTag) + "[ERROR] " + std::string(error) + "\n");
}

}  // namespace kb::http
