#pragma once

namespace morwick::tool {
// The command line of morwick-sim; returns the exit status (0 ok, 1 defect or broken promise,
// 2 wrong arguments or scenario).
int Main(int argc, char** argv);
}  // namespace morwick::tool
