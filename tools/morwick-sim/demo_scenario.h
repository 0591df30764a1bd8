#pragma once
#include <string_view>

namespace morwick::tool {
// The text of scenarios/demo.scn, built into the tool.
std::string_view DemoScenarioText();
}  // namespace morwick::tool
