#pragma once
// Reading the tool's input files: regular files only, each of bounded size, so that a FIFO, a
// device such as /dev/zero or a runaway file can neither block the tool nor fill its memory.
#include <cstddef>
#include <optional>
#include <string>

#include "morwick-sim/scenario.h"

namespace morwick::tool {

// The largest scenario file, and the largest host file a scenario's `file` line may name.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxHostFileBytes = std::size_t{16} << 20;
// All the host files of one scenario together.
inline constexpr std::size_t kMaxHostFilesTotalBytes = std::size_t{64} << 20;

// The bytes of a regular file of at most `limit` bytes; on failure nothing and `error` says
// why ("is a directory", "not a regular file (a FIFO, a device or a socket)", "no such file",
// "larger than 16 MiB", ...).
std::optional<std::string> ReadInputFile(const std::string& path, std::size_t limit,
                                         std::string& error);

struct LoadedScenario {
  std::string text;
  Scenario scenario;
};

// Reads and parses a scenario file, its host files relative to its folder. On failure nothing,
// and `error` holds the message to print: "PATH:LINE:COLUMN: message", control characters
// escaped.
std::optional<LoadedScenario> LoadScenarioFile(const std::string& path, std::string& error);

// "16 MiB" for 16 << 20.
std::string SizeText(std::size_t bytes);

}  // namespace morwick::tool
