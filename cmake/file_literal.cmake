# file_literal(<file> <variable>): sets <variable> to a C++ string literal of
# the file's bytes, written as hex escapes 32 bytes a line, so no text in the
# file can end the literal early. For the build-time embedding scripts.
function(file_literal file variable)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  set(literal " \"\"")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND literal "\n    \"${chunk}\"")
    math(EXPR offset "${offset} + 64")
  endwhile()
  set(${variable} "${literal}" PARENT_SCOPE)
endfunction()
