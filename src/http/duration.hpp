// Durations in the shortest decimal form with a unit: "83ns", "512µs",
// "1.234567ms", "2.5s", "1m2s", "1h0m0s".
#pragma once

#include <chrono>
#include <string>

namespace kb::http {

void AppendDuration(std::string& out, std::chrono::nanoseconds d);
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace kb::http
