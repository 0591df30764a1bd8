#pragma once
// An output of the tool (the trace, the chrome trace, standard output), with every write, the
// final flush and the close checked: an output that could not be written in full is an error
// that names it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morwick::tool {

class OutputFile {
 public:
  // Opens the file to be written; "-" is standard output. A regular file (or one not there yet)
  // is written to a temporary file beside it, which replaces it at a Close() that finds every
  // byte written: a failed or interrupted run leaves the old file as it was, and two runs
  // writing one file never interleave. A FIFO or a device is written directly. Nothing on
  // failure, with `error` saying why.
  static std::unique_ptr<OutputFile> Open(const std::string& path, std::string& error);
  // Standard output itself.
  static std::unique_ptr<OutputFile> StandardOutput();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed; later writes are skipped.
  bool Write(std::string_view bytes);
  // Flushes and closes (standard output is flushed, not closed), then puts the file in place;
  // true when every byte got out. An output destroyed unclosed, or whose writes failed, is
  // dropped: its temporary file is removed and the old file kept.
  bool Close();
  // Why the output was lost, for example "No space left on device".
  const std::string& error() const { return error_; }
  // The name to show: the path as given, or "standard output".
  std::string name() const;

 private:
  OutputFile(std::FILE* file, std::string path, bool standardOutput);
  void Fail(int errorNumber);
  void Drop();

  std::FILE* file_;
  std::string path_;
  std::string temporary_;  // written here, renamed to target_ at Close(); empty: written directly
  std::string target_;
  int slot_ = -1;  // where a signal handler finds temporary_
  bool standardOutput_;
  bool failed_ = false;
  bool closed_ = false;
  std::string error_;
};

// A file the tool reads or writes, with what names it on the command line ("--trace", "the
// scenario", "the timeline"); "-" is standard output.
struct NamedPath {
  std::string what;
  std::string path;
};

// The file a path writes to in the end: every symbolic link followed, also a dangling one (which
// writing through would create), made absolute. Paths that resolve alike name one file.
std::string ResolvedPath(const std::string& path);

// Why these outputs cannot be written as asked: one names an input (it would be overwritten
// before it is read again, or replace the file the run came from), or two name one file or
// both go to standard output (one would be lost in the other). Nothing when all are apart.
// Two names of one device (/dev/null, a terminal) are no clash.
std::optional<std::string> FindOutputClash(const std::vector<NamedPath>& outputs,
                                           const std::vector<NamedPath>& inputs);

// True for "-" and for another name of the file or pipe that standard output writes to (such as
// /dev/stdout when it is redirected to a file): what is written there meets standard output.
bool NamesStandardOutput(const std::string& path);

// Holds a standard descriptor (0, 1, 2) that the caller left closed, so that no output file
// takes its number. Writes to such a standard output or error still fail. Called first.
void ReserveStandardDescriptors();

// SIGINT and SIGTERM. By default either removes the temporary files of the outputs still being
// written (the old files stay as they were) and ends the tool by that signal. A command that
// polls Interrupted() instead (explore: it stops its workers and writes what is complete) says
// so with SetInterruptPolled(true).
void InstallInterruptHandling();
void SetInterruptPolled(bool polled);
// The signal that asked the tool to stop, or 0.
int Interrupted();

// Flushes standard output (the C++ stream and C's) and says whether everything written to
// it got out; `error` says why not.
bool FlushStandardOutput(std::string& error);

}  // namespace morwick::tool
