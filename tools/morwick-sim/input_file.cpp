/*
 * Reads whole files into memory under a byte limit, and builds scenario loading on top of that.
 * ReadInputFile has one body for Windows and one for POSIX; both turn away anything but a regular
 * file before reading, and both count the bytes again as they arrive. LoadScenarioFile passes the
 * text on to the parser and turns either kind of failure into one printable message.
 */
#include "morwick-sim/input_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "morwick-sim/utf8.h"

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morwick::tool {

std::string SizeText(std::size_t bytes) {
  // Only exact multiples of 1 MiB are shortened: 16777216 gives "16 MiB", while 1572864 (one and a
  // half) stays "1572864 bytes", so the text is never rounded.
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

std::string TooLarge(std::size_t limit) {
  return "larger than " + SizeText(limit) + ", the most the tool reads";
}

}  // namespace

#if defined(_WIN32)

std::optional<std::string> ReadInputFile(const std::string& path, std::size_t limit,
                                         std::string& error) {
  // Passing an error code keeps the filesystem queries below from throwing; a query that fails
  // simply answers false.
  std::error_code code;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, code)) {
    error = "is a directory";
    return std::nullopt;
  }
  if (!std::filesystem::exists(p, code)) {
    error = "no such file";
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(p, code)) {
    error = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  // The last block is usually short, which makes read() report failure although bytes did arrive.
  // The gcount() test lets that block through; the next pass gets 0 bytes and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) {
      error = TooLarge(limit);
      return std::nullopt;
    }
  }
  if (in.bad()) {
    error = "cannot be read";
    return std::nullopt;
  }
  return text;
}

#else

std::optional<std::string> ReadInputFile(const std::string& path, std::size_t limit,
                                         std::string& error) {
  // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one; the
  // file is refused just below in any case, as it is no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOENT ? "no such file" : std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below, early or late.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the checks below concern the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "is a directory";
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file (a FIFO, a device or a socket is not read)";
    return std::nullopt;
  }
  // Must come before the reserve below, which would otherwise ask for whatever size the file
  // claims.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
    error = TooLarge(limit);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  // The size is checked again while reading: the file may grow after the look above.
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) {
      error = TooLarge(limit);
      return std::nullopt;
    }
  }
  return text;
}

#endif

std::optional<LoadedScenario> LoadScenarioFile(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "morwick-sim: the scenario's file name is empty";
    return std::nullopt;
  }
  std::string why;
  std::optional<std::string> text = ReadInputFile(path, kMaxScenarioBytes, why);
  if (!text) {
    // No position exists for a file that could not be read, so 1:1 fills in and the message keeps
    // the shape of a parse error.
    error = EscapeControls(path) + ":1:1: cannot read the scenario file: " + why;
    return std::nullopt;
  }
  LoadedScenario loaded{std::move(*text), {}};
  try {
    loaded.scenario = ParseScenario(loaded.text, path, std::filesystem::path(path).parent_path());
  } catch (const ScenarioError& parseError) {
    error = parseError.what();
    return std::nullopt;
  }
  return loaded;
}

}  // namespace morwick::tool
