#pragma once
#include <functional>

namespace morwick::tool {
// The command line of morwick-sim; returns the exit status (0 ok, 1 defect or broken promise,
// 2 wrong arguments or scenario, an output lost, or a run the tool could not finish).
int Main(int argc, char** argv);

// Runs body and returns its status; an exception that escapes it (out of memory included) is
// reported on standard error and gives status 2, so that the tool never ends without a word.
int RunGuarded(const std::function<int()>& body);
}  // namespace morwick::tool
