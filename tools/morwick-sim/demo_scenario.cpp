/*
 * Returns a view of static text, without its closing NUL.
 */
#include "morwick-sim/demo_scenario.h"

namespace morwick::tool {
std::string_view DemoScenarioText() {
  static constexpr char kText[] =
#include "demo_scenario.inc"
      ;
  return {kText, sizeof(kText) - 1};
}
}  // namespace morwick::tool
