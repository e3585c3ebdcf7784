// Completing the process environment from a .env file at start-up, before any
// other thread runs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "config/dotenv.hpp"

namespace kb::config {
namespace {

bool ReadWhole(const char* path, std::string& text) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

}  // namespace

void ApplyDotEnv(const std::vector<EnvVariable>& variables) {
  // Names this step set may be set again by later lines; names the
  // environment held before never are.
  std::unordered_set<std::string> ours;
  for (const EnvVariable& variable : variables) {
    if (!ours.contains(variable.key) && std::getenv(variable.key.c_str()) != nullptr) continue;
    if (::setenv(variable.key.c_str(), variable.value.c_str(), 1) == 0) ours.insert(variable.key);
  }
}

void LoadDotEnv(const char* path) {
  std::string text;
  if (!ReadWhole(path, text)) return;
  auto variables = ParseDotEnv(text);
  if (variables) ApplyDotEnv(*variables);
}

}  // namespace kb::config
