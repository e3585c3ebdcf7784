# Writes the C++ definition of kb::server::ApiReferenceScriptHashes(): the
# Content-Security-Policy sources ('sha256-<base64>') of every inline script
# of the page HTML, so that /docs allows exactly the scripts it carries and
# the policy follows the page whenever it is rebuilt. Run at build time:
#   cmake -DHTML=<page.html> -DOUTPUT=<file.cpp> -P script_hashes.cmake
cmake_minimum_required(VERSION 3.25)

# The base64 form of the bytes a hex digest spells.
function(hex_to_base64 hex variable)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(out "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${hex}" ${offset} 6 group)  # three bytes, or what is left
    string(LENGTH "${group}" digits)
    math(EXPR bytes "${digits} / 2")
    math(EXPR value "0x${group} << (8 * (3 - ${bytes}))")
    set(chars "")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND chars "${char}")
    endforeach()
    # A short last group: the characters past its bytes are padding.
    math(EXPR kept "${bytes} + 1")
    string(SUBSTRING "${chars}" 0 ${kept} chars)
    if(bytes EQUAL 1)
      string(APPEND chars "==")
    elseif(bytes EQUAL 2)
      string(APPEND chars "=")
    endif()
    string(APPEND out "${chars}")
    math(EXPR offset "${offset} + 6")
  endwhile()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

file(READ "${HTML}" page)
set(sources "")
set(rest "${page}")
while(TRUE)
  string(FIND "${rest}" "<script" open)
  if(open EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" ${open} -1 rest)
  string(FIND "${rest}" ">" tag_end)
  string(SUBSTRING "${rest}" 0 ${tag_end} tag)
  if(tag MATCHES "[ \t\n]src=")
    message(FATAL_ERROR "${HTML} loads a script from elsewhere (${tag}>); its policy allows "
                        "only the page's own inline scripts")
  endif()
  math(EXPR body_start "${tag_end} + 1")
  string(SUBSTRING "${rest}" ${body_start} -1 rest)
  string(FIND "${rest}" "</script>" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${HTML}: a script element is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} body)
  string(SHA256 digest "${body}")
  hex_to_base64("${digest}" encoded)
  string(APPEND sources " 'sha256-${encoded}'")
  string(SUBSTRING "${rest}" ${close} -1 rest)
endwhile()
string(STRIP "${sources}" sources)
if(sources STREQUAL "")
  set(sources "'none'")  # a page without scripts runs none
endif()

set(text "// Generated at build time from docs/api.html by cmake/script_hashes.cmake.
#include \"api/server/reference_files.hpp\"

namespace kb::server {

std::string_view ApiReferenceScriptHashes() { return \"${sources}\"; }

}  // namespace kb::server
")
# Left alone when unchanged, so that nothing is rebuilt for nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
