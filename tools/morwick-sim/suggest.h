#pragma once
// "Did you mean ...?" for a name that is not known: the known names nearest to it.
#include <string>
#include <string_view>
#include <vector>

namespace morwick::tool {

// The known names the unknown one was probably meant to be: those equal to it but for ASCII
// case, or else those a small number of edits away (a letter left out, added, changed, or two
// neighbours swapped; one edit for short names, two from six letters on), nearest first and in
// the order given among equals. Empty when none is near.
std::vector<std::string_view> NearestNames(std::string_view unknown,
                                           const std::vector<std::string_view>& known);

// " (did you mean "a"?)" or " (did you mean "a" or "b"?)", or "" when no name is near.
std::string DidYouMean(std::string_view unknown, const std::vector<std::string_view>& known);

}  // namespace morwick::tool
