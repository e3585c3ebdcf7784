// Statement texts for one set of conditions, cut from a file of
// db/queries. A line ending in "--if a !b" is kept only when condition a is
// given and b is not (the marker itself is dropped); other lines are kept,
// but for lines that are only a comment. Each placeholder "$name" becomes
// "$n", n being the name's place (from 1) in the parameter list given, the
// order the caller binds its values in.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kb::repository {

// The text of `source` for the conditions in `given`, placeholders numbered
// by `parameters`. A placeholder whose name is not listed stays as written,
// so the server refuses the statement.
std::string StatementFor(std::string_view source, std::span<const std::string_view> given,
                         std::span<const std::string_view> parameters);

}  // namespace kb::repository
