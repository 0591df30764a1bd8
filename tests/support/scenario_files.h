#pragma once
// The committed scenarios (scenarios/ and the regression cases that exploration found, under
// tests/scenario/found/), for tests that run each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> CommittedScenarioPaths() {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  for (const char* dir : {"scenarios", "tests/scenario/found"}) {
    fs::path folder = fs::path(MORWICK_SOURCE_DIR) / dir;
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".scn") paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "scenarios_day", "found_remove_wait_fails": a test name from a scenario's folder and file.
inline std::string ScenarioTestName(const testing::TestParamInfo<std::string>& info) {
  namespace fs = std::filesystem;
  std::string name = fs::path(info.param).parent_path().filename().string() + "_" +
                     fs::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace testing_support
