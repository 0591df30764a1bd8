/*
 * Reports the build's MORWICK_VERSION and keeps one process-wide invocation path, which an empty
 * string passed to SetInvokedAs leaves unchanged.
 */
#include "morwick-sim/version.h"

#include <utility>

namespace morwick_sim {
std::string_view Version() {
  return MORWICK_VERSION;
}

namespace {
std::string& Invoked() {
  static std::string path = "morwick-sim";
  return path;
}
}  // namespace

const std::string& InvokedAs() {
  return Invoked();
}

void SetInvokedAs(std::string path) {
  if (!path.empty()) Invoked() = std::move(path);
}
}  // namespace morwick_sim
