// The report written to standard error when a fault escapes a handler or a
// filter: red, with the local time and a "[Recovery]" tag; in debug mode with
// the request line and headers (Authorization masked) before the fault text.
#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"

namespace kb::http {

// True when the fault is the client's connection breaking.
bool IsBrokenConnection(std::string_view fault);

// The request line and headers as received, CRLF-separated, with the value
// of any Authorization header replaced by "*".
std::string DumpRequestHead(const Request& request);

std::string RecoveryReport(const Request& request, std::string_view fault, bool debug);

}  // namespace kb::http
