# Writes the C++ definition of kb::migrate::Embedded() holding every
# NNNN_*.sql file of MIGRATIONS_DIR, ordered by version. Run at build time:
#   cmake -DMIGRATIONS_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_migrations.cmake
# Each file's bytes are written as hex escapes, so no text in a migration can
# end the literal early.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/file_literal.cmake")

file(GLOB files "${MIGRATIONS_DIR}/[0-9][0-9][0-9][0-9]_*.sql")
list(SORT files)

set(arrays "")
set(entries "")
set(seen "")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME_WLE)
  string(SUBSTRING "${name}" 0 4 version)
  if(version IN_LIST seen)
    message(FATAL_ERROR "two migrations share the version ${version}")
  endif()
  list(APPEND seen "${version}")
  file_literal("${file}" literal)
  string(APPEND arrays "constexpr char kMigration${version}[] =${literal};\n")
  string(APPEND entries
         "    {\"${version}\", \"${name}\", {kMigration${version}, sizeof kMigration${version} - 1}},\n")
endforeach()

set(text "// Generated at build time from db/migrations by cmake/embed_migrations.cmake.
#include \"migrate/migrations.hpp\"

namespace kb::migrate {
namespace {

${arrays}
constexpr Migration kMigrations[] = {
${entries}};

}  // namespace

std::span<const Migration> Embedded() { return kMigrations; }

}  // namespace kb::migrate
")
if(NOT files)
  message(FATAL_ERROR "no migrations in ${MIGRATIONS_DIR}")
endif()
# Rewrite only on change, so an unchanged set does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
