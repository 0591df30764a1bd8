#pragma once
#include <functional>

namespace morwick::tool {
// The command line of morwick-sim; returns the exit status (0 ok, 1 defect or broken promise,
// 2 wrong arguments or scenario, an output lost, or a run the tool could not finish).
int Main(int argc, char** argv);

// Reads and checks the command line as Main does, up to where Main would begin the work: no
// scenario or other input is read, no output opened, nothing run. 0 when Main would go on (or
// the line asked for --help or --version, which are printed), 2 when Main would refuse it.
int CheckCommandLine(int argc, char** argv);

// Runs body and returns its status; an exception that escapes it (out of memory included) is
// reported on standard error and gives status 2, so that the tool never ends without a word.
int RunGuarded(const std::function<int()>& body);

// An exception that leaves a thread (a simulated thread, an exploration worker) would end the
// tool through std::terminate with no word and status 134; after this it says what happened
// on standard error and ends with status 2.
void InstallTerminateHandler();
}  // namespace morwick::tool
