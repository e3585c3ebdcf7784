// Numbers of free-form JSON: the shortest decimal text that reads back to the
// same double, plain from 1e-6 up to (excluding) 1e21, exponent form outside.
#pragma once

#include <string>

namespace kb::json {

// "1.5", "100", "0.000001", "1e-7", "1e+21", "-0". Not-a-number and the
// infinities, which JSON cannot hold, are written as null.
void AppendNumber(std::string& out, double value);

}  // namespace kb::json
