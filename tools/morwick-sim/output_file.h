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
  // Opens (creates or empties) the file; "-" is standard output. Nothing on failure, with
  // `error` saying why.
  static std::unique_ptr<OutputFile> Open(const std::string& path, std::string& error);
  // Standard output itself.
  static std::unique_ptr<OutputFile> StandardOutput();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once any write has failed; later writes are skipped.
  bool Write(std::string_view bytes);
  // Flushes and closes (standard output is flushed, not closed); true when every byte got out.
  bool Close();
  // Why the output was lost, for example "No space left on device".
  const std::string& error() const { return error_; }
  // The name to show: the path as given, or "standard output".
  std::string name() const;

 private:
  OutputFile(std::FILE* file, std::string path, bool standardOutput);
  void Fail(int errorNumber);

  std::FILE* file_;
  std::string path_;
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

// Flushes standard output (the C++ stream and C's) and says whether everything written to
// it got out; `error` says why not.
bool FlushStandardOutput(std::string& error);

}  // namespace morwick::tool
