#include "sim/power/clock_application.h"

#include "platform/kernel.h"
#include "sim/trace_names.h"

namespace sim {

ClockApplication::ClockApplication(Handset& handset) : hs_(handset) {
  hs_.RegisterNative(kClockApplicationPath, [this] { return Run(); });
}

void ClockApplication::SetInstalled(bool installed) {
  // The constructor has already registered the program and installed_ starts true, so a first call
  // with true changes nothing.
  if (installed == installed_) return;
  installed_ = installed;
  if (installed) {
    hs_.RegisterNative(kClockApplicationPath, [this] { return Run(); });
  } else {
    hs_.kernel().UnregisterNative(kClockApplicationPath);
  }
}

// A clock terminated before its first instruction never showed, and says nothing.
DWORD ClockApplication::Run() {
  Thread* self = Handset::Current();
  Instance& instance = instances_[self->process->id];
  instance.process = self->process;
  instance.closeRequest = std::make_shared<EventObject>(true, false);
  instance.shown = true;
  hs_.Event(self->process, self, sim::event::kClock, Fields{{"shown", true}});
  auto closeRequest = instance.closeRequest;
  hs_.kernel().Wait(*self, {closeRequest}, {}, false, INFINITE);
  return 0;
}

bool ClockApplication::Exit() {
  bool any = false;
  for (auto& [id, instance] : instances_) {
    if (instance.process->ended || !instance.closeRequest) continue;
    // This only asks the clock to close; as long as its process has not ended, a further Exit
    // counts it again and returns true.
    instance.closeRequest->signaled = true;
    hs_.kernel().Signal(*instance.closeRequest);
    any = true;
  }
  return any;
}

std::size_t ClockApplication::showing() const {
  std::size_t count = 0;
  for (const auto& [id, instance] : instances_) {
    if (instance.shown && !instance.process->ended) ++count;
  }
  return count;
}

void ClockApplication::OnProcessEnded(Process& process) {
  auto it = instances_.find(process.id);
  if (it == instances_.end()) return;
  if (it->second.shown) {
    hs_.Event(&process, nullptr, sim::event::kClock,
              Fields{{"shown", false}, {"code", process.exitCode}});
  }
  instances_.erase(it);
}

}  // namespace sim
