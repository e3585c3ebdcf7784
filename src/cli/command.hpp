// The binary's commands besides serving: --version, --help and migrate.
#pragma once

#include <span>

namespace kb::cli {

// Runs the command named by args (the arguments after the program name,
// at least one) and gives the exit status: 0 on success, 1 when the command
// failed, 2 for an unknown command or stray arguments.
int Run(std::span<char* const> args);

}  // namespace kb::cli
