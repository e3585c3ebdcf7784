// Base64 in its standard alphabet, with padding (RFC 4648 section 4): the
// form of the webhook secrets and signatures receivers decode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb {

std::string Base64Encode(std::string_view bytes);
// nullopt unless text is whole, padded standard base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace kb
