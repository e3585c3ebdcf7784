// The table of every environment setting the service reads: its name, its
// default as text and what it means. Loading takes its defaults from here and
// `--help` prints it, so the two cannot disagree.
#pragma once

#include <span>
#include <string_view>

namespace kb::config {

struct Setting {
  std::string_view name;
  std::string_view fallback;  // the default as text; empty when there is none
  std::string_view meaning;
};

// Every setting, in the order --help lists them.
std::span<const Setting> Settings();

// The default of a setting of the table. A name missing from the table is a
// programming error: the process aborts, so the gap shows in the first test.
std::string_view DefaultOf(std::string_view name);

}  // namespace kb::config
