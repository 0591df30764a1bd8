#include "morwick-sim/output_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "morwick-sim/utf8.h"

namespace morwick::tool {

namespace {

std::string ErrorText(int errorNumber) {
  return errorNumber != 0 ? std::strerror(errorNumber) : "write error";
}

// The temporary files being written, for a signal handler to remove: fixed storage, since a
// handler may not allocate. A slot is claimed with its flag, filled, then published.
constexpr std::size_t kTemporarySlots = 16;
constexpr std::size_t kTemporaryPathBytes = 4096;
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  std::array<char, kTemporaryPathBytes> path{};
};
std::array<TemporarySlot, kTemporarySlots> gTemporaries;
std::atomic<int> gInterrupted{0};
std::atomic<bool> gPolled{false};

int RegisterTemporary(const std::string& path) {
  if (path.size() >= kTemporaryPathBytes) return -1;
  for (std::size_t i = 0; i < gTemporaries.size(); ++i) {
    int expected = 0;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTemporaries[i].path.data(), path.c_str(), path.size() + 1);
    gTemporaries[i].state.store(2);
    return static_cast<int>(i);
  }
  return -1;  // not removed by a signal, only left behind by one
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) gTemporaries[static_cast<std::size_t>(slot)].state.store(0);
}

#if !defined(_WIN32)
extern "C" void OnInterrupt(int signal) {
  // A command that polls stops at its next turn; a second signal ends it as by default.
  if (gInterrupted.exchange(signal) == 0 && gPolled.load()) return;
  for (auto& slot : gTemporaries) {
    if (slot.state.load() == 2) ::unlink(slot.path.data());
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
#endif

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Open(const std::string& path, std::string& error) {
  if (path == "-") return StandardOutput();
  errno = 0;
#if defined(_WIN32)
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::string temporary;
  std::string target;
#else
  // A regular file, or none yet: written beside it under a temporary name and renamed at the
  // end. The rename goes to where the links lead, so that a link stays a link.
  std::string temporary;
  std::string target = ResolvedPath(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  int fd = -1;
  // Another name of a descriptor (/dev/stdout, /proc/self/fd/N) is written through as it is:
  // a file renamed over what standard output appends to would lose what it held.
  const bool descriptor = NamesStandardOutput(path) || target.starts_with("/proc/") ||
                          target.starts_with("/dev/") || path.starts_with("/dev/");
  if (!descriptor && (!exists || S_ISREG(existing.st_mode))) {
    // A file the user may not write is refused as opening it would be, not replaced.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
      error = ErrorText(errno);
      return nullptr;
    }
    const std::filesystem::path where(target);
    temporary = (where.parent_path() / ("." + where.filename().string() + ".part-XXXXXX")).string();
    fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      error = ErrorText(errno);
      return nullptr;
    }
    // The mode a new file would get (or the old file's): mkstemp makes it private.
    mode_t mode = existing.st_mode & 07777;
    if (!exists) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  } else {
    target.clear();
    // O_NONBLOCK: a FIFO that nothing reads yet fails at once (ENXIO) rather than hold the tool
    // before the run until a reader comes; once open, writes block again as usual.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int why = errno;
      struct stat info {};
      error = why == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)
                  ? "a FIFO that nothing reads (start its reader first)"
                  : ErrorText(why);
      return nullptr;
    }
  }
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file =
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int why = errno;
    ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    errno = why;
  }
#endif
  if (file == nullptr) {
    error = ErrorText(errno);
    return nullptr;
  }
  auto output = std::unique_ptr<OutputFile>(new OutputFile(file, path, false));
  if (!temporary.empty()) output->slot_ = RegisterTemporary(temporary);
  output->temporary_ = std::move(temporary);
  output->target_ = std::move(target);
  return output;
}

std::unique_ptr<OutputFile> OutputFile::StandardOutput() {
  // What the C++ stream holds goes out first, in order.
  std::cout.flush();
  return std::unique_ptr<OutputFile>(new OutputFile(stdout, "-", true));
}

OutputFile::OutputFile(std::FILE* file, std::string path, bool standardOutput)
    : file_(file), path_(std::move(path)), standardOutput_(standardOutput) {}

OutputFile::~OutputFile() {
  if (closed_) return;
  // Never finished: what was written is not the whole output.
  if (!temporary_.empty()) {
    failed_ = true;
    Close();
  } else {
    Close();
  }
}

void OutputFile::Drop() {
#if !defined(_WIN32)
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
#endif
  temporary_.clear();
  UnregisterTemporary(slot_);
  slot_ = -1;
}

void OutputFile::Fail(int errorNumber) {
  if (failed_) return;
  failed_ = true;
  error_ = ErrorText(errorNumber);
}

bool OutputFile::Write(std::string_view bytes) {
  if (failed_ || closed_) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail(errno);
  return !failed_;
}

bool OutputFile::Close() {
  if (closed_) return !failed_;
  closed_ = true;
  errno = 0;
  if (std::fflush(file_) != 0) Fail(errno);
  if (std::ferror(file_) && !failed_) Fail(errno);
  if (!standardOutput_) {
    errno = 0;
    if (std::fclose(file_) != 0) Fail(errno);
#if !defined(_WIN32)
    if (!temporary_.empty() && !failed_) {
      errno = 0;
      if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        Fail(errno);
      } else {
        temporary_.clear();
      }
    }
#endif
    Drop();
  } else if (failed_) {
    // Reported by the owner of this output, with its name; not a second time at the end.
    std::clearerr(file_);
  }
  return !failed_;
}

std::string OutputFile::name() const {
  return standardOutput_ ? "standard output" : EscapeControls(path_);
}

namespace {

namespace fs = std::filesystem;

enum class Same { kNo, kFile, kDevice };

Same SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // A link that leads to the other, dangling or not, is that file.
  if (ResolvedPath(a) == ResolvedPath(b)) {
    const fs::file_status status = fs::status(a, error);
    return !fs::exists(status) || fs::is_regular_file(status) ? Same::kFile : Same::kDevice;
  }
  const fs::file_status statusA = fs::status(a, error);
  const fs::file_status statusB = fs::status(b, error);
  if (fs::exists(statusA) && fs::exists(statusB)) {
    if (!fs::equivalent(a, b, error)) return Same::kNo;
    return fs::is_regular_file(statusA) ? Same::kFile : Same::kDevice;
  }
  // Not both made yet: the same once written when their full paths agree.
  const fs::path fullA = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path fullB = fs::weakly_canonical(fs::absolute(b, error), error);
  return fullA == fullB ? Same::kFile : Same::kNo;
}

// "--trace -", "--trace /dev/stdout", "the timeline".
std::string Shown(const NamedPath& named) {
  return named.what.starts_with("--") ? named.what + " " + EscapeControls(named.path) : named.what;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  std::error_code error;
  fs::path at = fs::absolute(path, error);
  if (error) return path;
  // Links followed by hand as far as they go (a dangling one has no canonical form), with a
  // bound for a loop of links.
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path folder = fs::weakly_canonical(at.parent_path(), error);
    if (!error) at = folder / at.filename();
    if (!fs::is_symlink(fs::symlink_status(at, error))) break;
    const fs::path target = fs::read_symlink(at, error);
    if (error) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return fs::weakly_canonical(at, error).string();
}

bool NamesStandardOutput(const std::string& path) {
  if (path == "-") return true;
#if defined(_WIN32)
  return false;
#else
  // A second name of the file or pipe standard output writes to (/dev/stdout, /dev/fd/1, the
  // file it was redirected to): opened again, it would be written from its start, over what
  // standard output writes. A terminal or another device takes both.
  struct stat out {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  if (S_ISCHR(out.st_mode) || S_ISBLK(out.st_mode)) return false;
  return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
#endif
}

std::optional<std::string> FindOutputClash(const std::vector<NamedPath>& outputs,
                                           const std::vector<NamedPath>& inputs) {
  for (const NamedPath& output : outputs) {
    if (output.path == "-") continue;
    for (const NamedPath& input : inputs) {
      if (input.path != "-" && SameFile(output.path, input.path) == Same::kFile) {
        return output.what + " names " + input.what + " " + EscapeControls(input.path) +
               ": writing it would overwrite an input of the run";
      }
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const NamedPath& a = outputs[i];
      const NamedPath& b = outputs[j];
      if (NamesStandardOutput(a.path) && NamesStandardOutput(b.path)) {
        return Shown(a) + " and " + Shown(b) +
               " would both go to standard output, one into the other: give one a file" +
               (a.what == "the timeline" || b.what == "the timeline" ? " (or add --quiet)" : "");
      }
      if (a.path != "-" && b.path != "-" && SameFile(a.path, b.path) == Same::kFile) {
        return a.what + " and " + b.what + " name one file, " + EscapeControls(a.path) +
               ": one output would be lost";
      }
    }
  }
  return std::nullopt;
}

void ReserveStandardDescriptors() {
#if !defined(_WIN32)
  // A closed descriptor 1 or 2 would be the next file opened: the trace file would then take
  // the timeline, or error messages, as well. One left closed by the caller is held on
  // /dev/null, read-only, so that a write to it still fails (EBADF) and is reported.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
#endif
}

void InstallInterruptHandling() {
#if !defined(_WIN32)
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
#endif
}

void SetInterruptPolled(bool polled) {
  gPolled.store(polled);
}

int Interrupted() {
  return gInterrupted.load();
}

bool FlushStandardOutput(std::string& error) {
  errno = 0;
  std::cout.flush();
  const bool streamFailed = !std::cout;
  int flushErrno = 0;
  if (std::fflush(stdout) != 0) flushErrno = errno;
  if (streamFailed || flushErrno != 0 || std::ferror(stdout)) {
    error = ErrorText(flushErrno != 0 ? flushErrno : errno);
    return false;
  }
  return true;
}

}  // namespace morwick::tool
