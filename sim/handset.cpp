/*
 * Ties the kernel, the trace and the device families together for one simulated run. It passes the
 * end of a process or thread on to the families, stamps events with their time and origin before
 * they enter the trace, and keeps count of defects. Once the kernel has shut down, no further
 * event is recorded.
 */
#include "sim/handset.h"

#include "sim/trace_names.h"

namespace sim {

Handset::Handset(HandsetOptions options) : options_(options), kernel_(*this, options_) {}

Handset::~Handset() {
  Shutdown();
}

void Handset::Shutdown() {
  if (kernel_.ShutDown()) return;
  // The kernel goes first, so threads that unwind here still find their families alive. The order
  // list holds bare pointers into families_, so it is emptied before their owners.
  kernel_.Shutdown();
  familyOrder_.clear();
  families_.clear();
}

void Handset::TellProcessEnded(Process& process) {
  // By index: a family may create another while it hears of the end.
  for (std::size_t i = 0; i < familyOrder_.size(); ++i) familyOrder_[i]->OnProcessEnded(process);
}

void Handset::TellThreadEnded(Thread& thread) {
  for (std::size_t i = 0; i < familyOrder_.size(); ++i) familyOrder_[i]->OnThreadEnded(thread);
}

// ----------------------------------------------------------------------------------------
// Trace

Trace::Stamp Handset::Stamp(const Process* process, const Thread* thread) const {
  Trace::Stamp stamp;
  stamp.t = kernel_.Now();
  stamp.tick = kernel_.TickCount();
  if (process) {
    stamp.pid = process->id;
    stamp.proc = process->fileName;
  } else {
    stamp.proc = "handset";
  }
  stamp.tid = thread ? thread->id : 0;
  return stamp;
}

void Handset::Event(const Process* process, const Thread* thread, std::string_view name,
                    const Json& fields) {
  if (kernel_.ShutDown()) return;
  // These two events are also kept as notes outside the trace; a missing or non-text field becomes
  // an empty string.
  if (name == event::kStepIgnored || name == event::kStepHeld) {
    const auto text = [&fields](const char* key) {
      return fields.is_object() && fields.contains(key) && fields[key].is_string()
                 ? fields[key].get<std::string>()
                 : std::string();
    };
    stepNotes_.push_back(
        StepNote{kernel_.Now(), name == event::kStepHeld, text("step"), text("reason")});
  }
  trace_.AddEvent(Stamp(process, thread), name, fields);
}

void Handset::Event(const Process* process, const Thread* thread, std::string_view name,
                    std::initializer_list<TraceField> fields) {
  if (kernel_.ShutDown()) return;
  trace_.AddEvent(Stamp(process, thread), name, fields);
}

void Handset::Defect(std::string what, std::string call) {
  // The count and the note are kept even after shutdown, when Event drops the record. The note
  // must copy `what` before it is moved into the fields below.
  ++defects_;
  defectNotes_.push_back(DefectNote{kernel_.Now(), what});
  Thread* current = Current();
  Json fields{{"what", std::move(what)}};
  if (!call.empty()) fields["call"] = std::move(call);
  Event(current ? kernel_.CodeProcess(*current) : nullptr, current, sim::event::kDefect, fields);
}

}  // namespace sim
