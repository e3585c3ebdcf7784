// base64url (RFC 4648 section 5) without padding, as tokens carry their
// segments. Decoding is strict: "=" or any byte outside the alphabet fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb::jwt {

void AppendBase64Url(std::string& out, std::string_view bytes);

// The decoded bytes, or nullopt for text that is not unpadded base64url.
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace kb::jwt
