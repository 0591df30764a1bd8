#pragma once
// What the tool's fuzzers share: a scratch folder of their own for the files an input becomes,
// and inputs grown to a documented size limit. libFuzzer's inputs stay far smaller than the
// tool's limits on its input files (1 MiB, 16 MiB, 64 MiB), so an input that begins with
// kGrowMarker and one more byte k stands for the rest repeated to the limit less one byte, the
// limit, or the limit and one byte (k % 3): the bounds themselves are reached, not only what
// lies below them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_input {

inline constexpr std::string_view kGrowMarker = "\xFFGROW";

// The bytes the input stands for under `limit`.
inline std::string Bytes(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.starts_with(kGrowMarker) || input.size() < kGrowMarker.size() + 2) {
    return std::string(input);
  }
  const auto k = static_cast<unsigned char>(input[kGrowMarker.size()]);
  const std::string_view unit = input.substr(kGrowMarker.size() + 1);
  const std::size_t target = limit - 1 + k % 3;
  std::string out;
  out.reserve(target);
  while (out.size() < target) out.append(unit.substr(0, target - out.size()));
  return out;
}

// A folder of this process's own, made once.
inline const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/morwick-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return folder;
}

// Writes `bytes` to the file `name` of the folder and returns its path. With `limit`, a file
// past it holds only its first bytes and is made its size without them (a sparse file): a
// reader refuses it from its size, unread, and writing it all would cost a grown input most of
// its time.
inline std::string WriteFile(const std::string& name, std::string_view bytes,
                             std::size_t limit = 0) {
  const std::string path = Folder() + "/" + name;
  {
    const bool past = limit > 0 && bytes.size() > limit;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string_view written = past ? bytes.substr(0, 4096) : bytes;
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    if (!out) std::abort();
  }
  if (limit > 0 && bytes.size() > limit &&
      truncate(path.c_str(), static_cast<off_t>(bytes.size())) != 0) {
    std::abort();
  }
  return path;
}

}  // namespace fuzz_input
