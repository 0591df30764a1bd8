/*
 * Finds the known names closest to a mistyped one and words them as a question to hang on an error
 * message. NearestNames first looks for names equal without ASCII case and measures edit distance
 * only when there are none; DidYouMean joins what it returns into text. The views handed back are
 * those of the caller's list, so the characters behind that list must outlive them.
 */
#include "morwick-sim/suggest.h"

#include <algorithm>
#include <cstddef>

namespace morwick::tool {
namespace {

// At most this many names are offered.
constexpr std::size_t kMostOffered = 3;

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

// Edits between two texts (insertion, deletion, substitution, swap of neighbours), byte by byte.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b. Row 0 and column
  // 0 compare with an empty text, so they hold plain counts.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one edit instead of two substitutions: "form" against "from" gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string_view> NearestNames(std::string_view unknown,
                                           const std::vector<std::string_view>& known) {
  // Names are short; anything much longer is no slip of the finger and is not compared.
  constexpr std::size_t kLongest = 64;
  std::vector<std::string_view> found;
  if (unknown.empty() || unknown.size() > kLongest) return found;
  const std::string lowered = Lower(unknown);
  for (const std::string_view name : known) {
    if (Lower(name) == lowered) found.push_back(name);
  }
  // Matches by case are all returned; the cap further down does not apply to them.
  if (!found.empty()) return found;
  std::size_t best = 0;
  for (const std::string_view name : known) {
    if (name.size() > kLongest) continue;
    const std::size_t longer = std::max(name.size(), unknown.size());
    const std::size_t allowed = longer >= 6 ? 2 : 1;
    const std::size_t distance = EditDistance(lowered, Lower(name));
    // A name that shares almost nothing with a short word is no suggestion.
    if (distance > allowed || distance >= std::min(name.size(), unknown.size())) continue;
    // A nearer name throws out those found so far, so found holds names at distance best only, in
    // the order of known.
    if (found.empty() || distance < best) {
      found.assign(1, name);
      best = distance;
    } else if (distance == best) {
      found.push_back(name);
    }
  }
  if (found.size() > kMostOffered) found.resize(kMostOffered);
  return found;
}

std::string DidYouMean(std::string_view unknown, const std::vector<std::string_view>& known) {
  const std::vector<std::string_view> names = NearestNames(unknown, known);
  if (names.empty()) return "";
  std::string out = " (did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "a", "b" or "c".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += "\"" + std::string(names[i]) + "\"";
  }
  return out + "?)";
}

}  // namespace morwick::tool
