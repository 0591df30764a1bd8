#pragma once
// Builds traces by hand, line by line, for tests of what reads a trace; and lines a test can
// change (OwnedLine) before it records them into a trace of their own.
#include <cstdint>
#include <memory>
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

// A line a test owns and may change: its values as JSON.
struct OwnedLine {
  std::uint64_t t = 0;
  std::uint32_t tick = 0;
  std::uint32_t pid = 0;
  std::string proc;
  std::uint32_t tid = 0;
  bool isCall = false;
  std::string name;
  sim::Json args;  // calls
  sim::Json ret;   // calls
  std::optional<std::uint32_t> error;
  bool returned = false;
  sim::Json fields;  // events; calls: {"fault": true} when injected
};

inline OwnedLine Own(const sim::TraceLine& line) {
  OwnedLine own;
  own.t = line.t;
  own.tick = line.tick;
  own.pid = line.pid;
  own.proc = line.proc;
  own.tid = line.tid;
  own.isCall = line.isCall;
  own.name = line.name;
  own.args = line.args.ToJson();
  own.ret = line.ret.ToJson();
  own.error = line.error;
  own.returned = line.returned;
  own.fields = line.fields.ToJson();
  return own;
}

inline std::vector<OwnedLine> Own(const sim::TraceLines& lines) {
  std::vector<OwnedLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(Own(line));
  return out;
}

// Records the line as the simulator would: a call, then its return unless it never came back.
inline void Append(sim::Trace& trace, const OwnedLine& line) {
  sim::Trace::Stamp stamp{
      .t = line.t, .tick = line.tick, .pid = line.pid, .proc = line.proc, .tid = line.tid};
  if (!line.isCall) {
    trace.AddEvent(stamp, line.name, line.fields);
    return;
  }
  std::size_t index = trace.AddCall(stamp, line.name, line.args);
  bool fault = line.fields.is_object() && line.fields.value("fault", false);
  if (line.returned) trace.Return(index, line.ret, fault, line.error);
}

// A trace of the lines; the lines read from it are valid while it lives.
inline std::unique_ptr<sim::Trace> TraceOf(const std::vector<OwnedLine>& lines) {
  auto trace = std::make_unique<sim::Trace>();
  for (const auto& line : lines) Append(*trace, line);
  return trace;
}

class TraceBuilder {
 public:
  TraceBuilder& At(std::uint64_t t) {
    t_ = t;
    return *this;
  }

  TraceBuilder& Event(const Actor& who, const std::string& name,
                      const sim::Json& fields = sim::Json::object()) {
    trace_->AddEvent(Stamp(who), name, fields);
    return *this;
  }

  TraceBuilder& Call(const Actor& who, const std::string& name, const sim::Json& args,
                     const sim::Json& ret, std::optional<std::uint32_t> error = std::nullopt,
                     bool fault = false) {
    std::size_t index = trace_->AddCall(Stamp(who), name, args);
    trace_->Return(index, ret, fault, error);
    return *this;
  }

  // A call the thread never came back from.
  TraceBuilder& Pending(const Actor& who, const std::string& name, const sim::Json& args) {
    trace_->AddCall(Stamp(who), name, args);
    return *this;
  }

  // A program's start: its process-start line and its main thread's thread-start line.
  TraceBuilder& Start(const Actor& main, const std::string& path, const std::string& cmdline = "") {
    Event(Actor{main.pid, main.proc, 0}, "process-start", {{"path", path}, {"cmdline", cmdline}});
    return Event(main, "thread-start", {{"thread", main.tid}});
  }

  // Valid while the builder lives.
  sim::TraceLines Lines() const { return trace_->Lines(); }

 private:
  sim::Trace::Stamp Stamp(const Actor& who) const {
    return {.t = t_,
            .tick = static_cast<std::uint32_t>(t_),
            .pid = who.pid,
            .proc = who.proc,
            .tid = who.tid};
  }

  std::uint64_t t_ = 0;
  // Held apart, so that lines read from it stay valid when the builder is moved.
  std::unique_ptr<sim::Trace> trace_ = std::make_unique<sim::Trace>();
};

}  // namespace testing_support
