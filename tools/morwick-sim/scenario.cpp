/*
 * Reads scenario text line by line and builds a Scenario from it. The first character of a line
 * decides whether it is a timed step or a setup line; the verb found for it then reads its own
 * arguments through a VerbLine, whose context is shared by the whole parse. Setup lines must come
 * before the first step, and step times must not go back, so the steps need no sorting. An error
 * throws and ends the parse. The folder overload supplies a host file reader with size limits and
 * passes the rest to the other overload.
 */
#include "morwick-sim/scenario.h"

#include <iterator>

#include "morwick-sim/input_file.h"
#include "morwick-sim/scenario_args.h"
#include "morwick-sim/scenario_lexer.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/verbs.h"

namespace morwick::tool {
namespace {

class Parser {
 public:
  // The context holds references to lines_, to this object's scenario_.setup and to the caller's
  // reader, so a copied or moved Parser would still point into the first one, and the reader must
  // outlive the parse.
  Parser(std::string_view text, std::string_view fileName, const HostFileReader& readHostFile)
      : lines_(text, fileName), fileName_(fileName), context_{fileName,        lines_, readHostFile,
                                                              scenario_.setup, {},     {}} {
    scenario_.fileName = fileName;
  }

  // Good for one call, since the result is moved out. A verb may take further lines from the
  // shared reader for a file text; the loop then goes on after them.
  Scenario Parse() {
    while (lines_.Next()) {
      const std::vector<Token> tokens = TokenizeLine(lines_.text(), lines_.number(), fileName_);
      if (tokens.empty()) {
        continue;
      }
      // An empty text, from a pair of quotes with nothing in them, gives '\0' and so goes to
      // ParseSetupLine.
      const char first = tokens[0].text.empty() ? '\0' : tokens[0].text[0];
      // A '-' or '.' cannot begin a valid time, but sending such a line to ParseStepLine gives an
      // error about the time and not about an unknown verb.
      if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
        ParseStepLine(tokens);
      } else {
        ParseSetupLine(tokens);
      }
    }
    return std::move(scenario_);
  }

 private:
  void ParseStepLine(const std::vector<Token>& tokens) {
    Args args(tokens, 1, fileName_);
    const Token& timeToken = tokens[0];
    std::string_view timeText = timeToken.text;
    if (timeText.starts_with('-')) {
      args.Error(timeToken, "bad time " + Quote(timeText) + ": times cannot be negative");
    }
    const bool relative = timeText.starts_with('+');
    if (relative) {
      timeText.remove_prefix(1);
    }
    // The text is passed without its '+', while errors still quote and point at the whole token.
    const std::uint64_t ms = args.Seconds(
        timeToken, timeText, "time",
        "seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step");

    const Token& verbToken = args.Next("verb after the time");
    const Verb* verb = FindVerb(verbToken.text);
    if (verb == nullptr) {
      UnknownVerb(args, verbToken);
    }
    if (verb->where == Where::kSetup) {
      args.Error(verbToken, Quote(verb->name) +
                                " is a setup line: setup lines have no time and come before "
                                "the first step");
    }
    if (endLine_ != 0) {
      args.Error(timeToken,
                 "step after the end of the run (end on line " + std::to_string(endLine_) + ")");
    }
    std::uint64_t timeMs = ms;
    if (relative) {
      // Subtracting keeps the sum from being formed before it is known to fit; lastTimeMs_ is at
      // most the maximum, so this cannot wrap. After a step at 4294967295, +0.999 is accepted and
      // +1 is refused.
      if (ms > MaxTimeMs() - lastTimeMs_) {
        args.Error(timeToken, "time " + Quote(timeToken.text) + " goes past " +
                                  FormatSeconds(MaxTimeMs()) + " seconds");
      }
      timeMs = lastTimeMs_ + ms;
    } else if (ms < lastTimeMs_) {
      args.Error(timeToken, "time " + FormatSeconds(ms) +
                                " goes back before the previous step at " +
                                FormatSeconds(lastTimeMs_));
    }

    // Arguments start at token 2, after the time and the verb.
    VerbLine line(tokens, 2, verbToken, timeToken.pos, context_);
    StepAction action = verb->parseStep(line);
    // Must follow parseStep: what the verb has left unread is reported as an extra argument.
    line.Finish();
    if (std::holds_alternative<step::End>(action)) {
      endLine_ = timeToken.pos.line;
    }
    if (firstStepLine_ == 0) {
      firstStepLine_ = timeToken.pos.line;
    }
    lastTimeMs_ = timeMs;
    scenario_.steps.push_back({timeMs, timeToken.pos, std::move(action)});
  }

  void ParseSetupLine(const std::vector<Token>& tokens) {
    Args args(tokens, 1, fileName_);
    const Token& verbToken = tokens[0];
    const Verb* verb = FindVerb(verbToken.text);
    if (verb == nullptr) {
      UnknownVerb(args, verbToken);
    }
    if (verb->where == Where::kStep) {
      args.Error(verbToken, Quote(verb->name) + " is a step: it needs a time in front, as in \"0 " +
                                std::string(verb->name) + "\"");
    }
    if (firstStepLine_ != 0) {
      // A verb allowed in both places most likely lacks its time here, so the message offers both
      // ways out.
      if (verb->where == Where::kBoth) {
        args.Error(verbToken, Quote(verb->name) + " without a time after the first step (line " +
                                  std::to_string(firstStepLine_) +
                                  "): give it a time, or move it before the steps");
      }
      args.Error(verbToken, "setup line " + Quote(verb->name) + " after the first step (line " +
                                std::to_string(firstStepLine_) + "): setup lines come first");
    }

    VerbLine line(tokens, 1, verbToken, verbToken.pos, context_);
    // Returns no action: the verb writes into scenario_.setup through the context.
    verb->parseSetup(line);
    line.Finish();
  }

  // Callers use the verb pointer right after their null test, which relies on this not returning.
  [[noreturn]] static void UnknownVerb(const Args& args, const Token& verbToken) {
    std::vector<std::string_view> names;
    for (const Verb& verb : Verbs()) names.push_back(verb.name);
    args.Error(verbToken,
               "unknown verb " + Quote(verbToken.text) + DidYouMean(verbToken.text, names));
  }

  LineReader lines_;
  std::string_view fileName_;
  Scenario scenario_;
  ScenarioContext context_;
  // Starts at 0, so a +S on the first step counts from the start of the run.
  std::uint64_t lastTimeMs_ = 0;
  // Lines are numbered from 1, so 0 here and in endLine_ means none yet.
  int firstStepLine_ = 0;
  int endLine_ = 0;
};

}  // namespace

ScenarioError::ScenarioError(std::string_view fileName, SourcePos pos, std::string_view message)
    // Names and texts from the file are shown with their control characters escaped: an
    // error message must not drive the terminal it is printed on.
    : std::runtime_error(EscapeControls(fileName) + ":" + std::to_string(pos.line) + ":" +
                         std::to_string(pos.column) + ": " + EscapeControls(message)),
      pos_(pos),
      message_(EscapeControls(message)) {}

Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const std::filesystem::path& baseDir) {
  std::vector<std::filesystem::path> read;
  std::size_t total = 0;
  const HostFileReader readFromBaseDir = [&](const std::filesystem::path& hostPath) {
    const std::filesystem::path fullPath = baseDir / hostPath;
    std::string error;
    std::optional<std::string> bytes = ReadInputFile(fullPath.string(), kMaxHostFileBytes, error);
    if (!bytes) {
      // VerbLine::ReadHostFile catches this and the error below and reports them at the token that
      // named the file.
      throw std::runtime_error(fullPath.string() + ": " + error);
    }
    // Added up over the whole scenario; a file named on two lines counts twice.
    total += bytes->size();
    if (total > kMaxHostFilesTotalBytes) {
      throw std::runtime_error("the scenario's host files come to more than " +
                               SizeText(kMaxHostFilesTotalBytes) + " together");
    }
    read.push_back(fullPath);
    return std::move(*bytes);
  };
  Scenario scenario = ParseScenario(text, fileName, readFromBaseDir);
  scenario.hostFiles = std::move(read);
  return scenario;
}

Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const HostFileReader& readHostFile) {
  return Parser(text, fileName, readHostFile).Parse();
}

}  // namespace morwick::tool
