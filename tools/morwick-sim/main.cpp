// morwick-sim: runs scenarios on the simulated handset.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "morwick-sim/cli.h"

namespace {

// An exception that leaves a thread of the tool (a simulated thread, an exploration worker)
// would end the tool through std::terminate with no word and status 134; this says what
// happened and ends with status 2 instead.
[[noreturn]] void Terminate() {
  const char* what = "an unknown exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
  } else {
    what = "the run could not go on";
  }
  std::fprintf(stderr, "morwick-sim: internal error: %s\n", what);
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(Terminate);
  return morwick::tool::Main(argc, argv);
}
