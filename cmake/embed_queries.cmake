# Writes the C++ definition of kb::repository::EmbeddedQuery() holding every
# *.sql file of QUERIES_DIR by its name without .sql. Run at build time:
#   cmake -DQUERIES_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_queries.cmake
# Each file's bytes are written as hex escapes, as the migrations are, so no
# text in a statement can end the literal early.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/file_literal.cmake")

file(GLOB files "${QUERIES_DIR}/*.sql")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no statements in ${QUERIES_DIR}")
endif()

set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME_WLE)
  file_literal("${file}" literal)
  string(APPEND arrays "constexpr char kQuery${index}[] =${literal};\n")
  string(APPEND entries "    {\"${name}\", {kQuery${index}, sizeof kQuery${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from db/queries by cmake/embed_queries.cmake.
#include \"repository/embedded_queries.hpp\"

#include <utility>

namespace kb::repository {
namespace {

${arrays}
constexpr std::pair<std::string_view, std::string_view> kQueries[] = {
${entries}};

}  // namespace

std::string_view EmbeddedQuery(std::string_view name) {
  for (const auto& [key, text] : kQueries) {
    if (key == name) return text;
  }
  return {};
}

}  // namespace kb::repository
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
