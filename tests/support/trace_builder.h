#pragma once
// Builds traces by hand, line by line, for tests of what reads a trace.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/trace.h"

namespace testing_support {

// One actor of a hand-built trace: a process and the thread its lines run on (0: none).
struct Actor {
  std::uint32_t pid = 0;
  std::string proc = "handset";
  std::uint32_t tid = 0;
};

class TraceBuilder {
 public:
  TraceBuilder& At(std::uint64_t t) {
    t_ = t;
    return *this;
  }

  TraceBuilder& Event(const Actor& who, std::string name, sim::Json fields = sim::Json::object()) {
    sim::TraceLine line = Stamp(who);
    line.name = std::move(name);
    line.fields = std::move(fields);
    lines_.push_back(std::move(line));
    return *this;
  }

  TraceBuilder& Call(const Actor& who, std::string name, sim::Json args, sim::Json ret,
                     std::optional<std::uint32_t> error = std::nullopt, bool fault = false) {
    sim::TraceLine line = Stamp(who);
    line.isCall = true;
    line.name = std::move(name);
    line.args = std::move(args);
    line.ret = std::move(ret);
    line.error = error;
    line.returned = true;
    line.fields = fault ? sim::Json{{"fault", true}} : sim::Json::object();
    lines_.push_back(std::move(line));
    return *this;
  }

  // A call the thread never came back from.
  TraceBuilder& Pending(const Actor& who, std::string name, sim::Json args) {
    Call(who, std::move(name), std::move(args), nullptr);
    lines_.back().returned = false;
    return *this;
  }

  // A program's start: its process-start line and its main thread's thread-start line.
  TraceBuilder& Start(const Actor& main, const std::string& path, const std::string& cmdline = "") {
    Event(Actor{main.pid, main.proc, 0}, "process-start", {{"path", path}, {"cmdline", cmdline}});
    return Event(main, "thread-start", {{"thread", main.tid}});
  }

  const std::vector<sim::TraceLine>& Lines() const { return lines_; }

 private:
  sim::TraceLine Stamp(const Actor& who) const {
    sim::TraceLine line;
    line.t = t_;
    line.tick = static_cast<std::uint32_t>(t_);
    line.pid = who.pid;
    line.proc = who.proc;
    line.tid = who.tid;
    return line;
  }

  std::uint64_t t_ = 0;
  std::vector<sim::TraceLine> lines_;
};

}  // namespace testing_support
