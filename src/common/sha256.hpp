// The SHA-256 digest of a text, written as 64 lower-case hexadecimal digits:
// the form entity tags and request fingerprints are compared in.
#pragma once

#include <string>
#include <string_view>

namespace kb {

std::string Sha256Hex(std::string_view bytes);

}  // namespace kb
