// The verb table is the language: every verb in it is documented and known to the fuzzer, a
// word outside it is no verb, and where a verb may stand is what the parser enforces.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "morwick-sim/scenario.h"
#include "morwick-sim/verbs.h"

namespace morwick::tool {
namespace {

// A file that cannot be opened marks the test as failed but still yields an empty string, so the
// caller goes on and its own searches in the text fail too.
std::string ReadSourceFile(const std::string& path) {
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text from `heading` up to the next heading of its level.
std::string Section(const std::string& text, const std::string& heading) {
  // The heading must fill a whole line, with a newline on both sides, so one on the very first
  // line of the text is not found.
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  // The search starts at the newline that ends the heading, so a heading on the very next line
  // already ends the section. A "### " line does not, since its third character is no space.
  const std::size_t end = text.find("\n## ", start + heading.size() + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Gives the parser's message, or an empty string if the text parses. An exception of another type
// is not caught here and fails the calling test.
std::string ErrorOf(std::string_view text) {
  try {
    ParseScenario(text, "t.scn", [](const std::filesystem::path&) -> std::string {
      throw std::runtime_error("no host files here");
    });
  } catch (const ScenarioError& error) {
    return error.message();
  }
  return "";
}

TEST(ScenarioVerbs, EveryVerbIsDocumentedAndInTheFuzzDictionary) {
  const std::string docs = ReadSourceFile("docs/scenario-language.md");
  const std::string setupSection = Section(docs, "## Setup lines");
  const std::string stepSection = Section(docs, "## Steps");
  const std::string dictionary = ReadSourceFile("fuzz/scenario_parser.dict");
  ASSERT_FALSE(setupSection.empty());
  ASSERT_FALSE(stepSection.empty());
  for (const Verb& verb : Verbs()) {
    const std::string name(verb.name);
    SCOPED_TRACE(name);
    if (verb.where != Where::kStep) {
      // The name must be followed by a space or the closing backtick, so a section about a longer
      // verb that merely begins with this name does not count.
      EXPECT_TRUE(setupSection.find("\n### `" + name + " ") != std::string::npos ||
                  setupSection.find("\n### `" + name + "`") != std::string::npos)
          << "a section \"### `" << name << " ...`\" under \"## Setup lines\"";
    }
    if (verb.where != Where::kSetup) {
      EXPECT_TRUE(stepSection.find("`" + name + " ") != std::string::npos ||
                  stepSection.find("`" + name + "`") != std::string::npos)
          << "a row of the table under \"## Steps\"";
    }
    EXPECT_NE(dictionary.find("\n\"" + name + "\"\n"), std::string::npos)
        << "the line \"" << name << "\" in fuzz/scenario_parser.dict";
  }
}

TEST(ScenarioVerbs, WhereAVerbMayStandIsWhatTheParserAllows) {
  for (const Verb& verb : Verbs()) {
    const std::string name(verb.name);
    SCOPED_TRACE(name);
    // Compares addresses, not names: the lookup has to return this very entry, so of two entries
    // with the same name one would fail here.
    EXPECT_EQ(FindVerb(name), &verb);
    // A verb that may stand in both places needs both parsers.
    EXPECT_EQ(verb.parseSetup != nullptr, verb.where != Where::kStep);
    EXPECT_EQ(verb.parseStep != nullptr, verb.where != Where::kSetup);
    // Whatever the arguments, a verb in the wrong place is refused before they are read.
    const std::string asSetup = ErrorOf(name + " x");
    const std::string asStep = ErrorOf("0 " + name + " x");
    if (verb.where == Where::kStep) {
      EXPECT_EQ(asSetup,
                "\"" + name + "\" is a step: it needs a time in front, as in \"0 " + name + "\"");
    }
    if (verb.where == Where::kSetup) {
      EXPECT_EQ(asStep, "\"" + name +
                            "\" is a setup line: setup lines have no time and come before the "
                            "first step");
    }
  }
}

TEST(ScenarioVerbs, AWordOutsideTheTableIsNoVerb) {
  EXPECT_EQ(FindVerb("bogus"), nullptr);
  EXPECT_EQ(FindVerb(""), nullptr);
  EXPECT_EQ(FindVerb("Lock"), nullptr);
  EXPECT_EQ(ErrorOf("0 bogus"), "unknown verb \"bogus\"");
  EXPECT_EQ(ErrorOf("bogus"), "unknown verb \"bogus\"");
}

}  // namespace
}  // namespace morwick::tool
