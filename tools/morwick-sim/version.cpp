/*
 * Returns MORWICK_VERSION as text; no header here defines it, so the build must.
 */
#include "morwick-sim/version.h"

namespace morwick_sim {
std::string_view Version() {
  return MORWICK_VERSION;
}
}  // namespace morwick_sim
