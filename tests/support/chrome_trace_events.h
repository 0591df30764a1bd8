#pragma once
// The events of a Perfetto trace file as a multiset, for comparing two renderings of one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

// Every event, each written with its keys in order, sorted.
inline std::vector<std::string> ChromeTraceEvents(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);  // throws where a viewer could not read
  EXPECT_EQ(doc.value("displayTimeUnit", ""), "ms");
  std::vector<std::string> events;
  for (const auto& event : doc.at("traceEvents")) events.push_back(event.dump());
  std::sort(events.begin(), events.end());
  return events;
}

// The two files hold the same events: the first few that only one holds are named.
inline void ExpectSameEvents(const std::string& expected, const std::string& actual) {
  const auto want = ChromeTraceEvents(expected);
  const auto got = ChromeTraceEvents(actual);
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  EXPECT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
    ADD_FAILURE() << "missing " << missing[i];
  for (std::size_t i = 0; i < extra.size() && i < 5; ++i)
    ADD_FAILURE() << "not expected " << extra[i];
}

}  // namespace testing_support
