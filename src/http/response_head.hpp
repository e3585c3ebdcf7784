// Writing the status line and header block of an answer into a reused buffer.
#pragma once

#include <string>

#include "http/response.hpp"

namespace kb::http {

// Status line, Content-Type (when set), Content-Length of the held body
// (except for 1xx, 204 and 304) or, for an answer sent in chunks,
// "Transfer-Encoding: chunked", Date, X-Content-Type-Options: nosniff, the
// response's extra headers, "Connection: close" when the
// connection ends after this answer, and the blank line.
void AppendResponseHead(std::string& out, const Response& response, bool close,
                        bool chunked = false);

}  // namespace kb::http
