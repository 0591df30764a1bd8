#pragma once
// The promises, in the order they are checked: a row per promise (or small family of them),
// each kept by the monitor of one file in judge/promises/. The names, their order and the docs
// each has in docs/behaviour.md ("What exploration checks") derive from this one table, so a
// new promise is one file and one row.
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

const std::vector<PromiseRow>& PromiseTable();
// Not a promise: the rare paths a run reached, looked for after every promise.
std::unique_ptr<Promise> MakeRarePaths(Judge& judge, std::uint32_t stage);
// The heading of the section of docs/behaviour.md that lists the promises, and how the entry of
// one promise begins there.
inline constexpr const char* kPromisesDocsSection = "## What exploration checks";
std::string PromiseDocsEntry(const std::string& name);

}  // namespace morwick::tool
