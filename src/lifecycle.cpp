#include "lifecycle.h"

#include "app/messages.h"

namespace lifecycle {

// Sequentially consistent on both sides: either removal sees this step under way and waits
// for it, or the step sees removal begun and does not act.
Step::Step() {
  ResidentState& state = State();
  state.stepsInProgress.fetch_add(1);
  allowed_ = state.removing.load() == FALSE;
  if (!allowed_) state.stepsInProgress.fetch_sub(1);
}

Step::~Step() {
  if (allowed_) State().stepsInProgress.fetch_sub(1);
}

void HoldStopEvent() {
  State().stopEventHolds.fetch_add(1);
}

bool HoldStopEventIfHeld() {
  std::atomic<int>& holds = State().stopEventHolds;
  int held = holds.load();
  while (held > 0) {
    if (holds.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

void ReleaseStopEvent(HANDLE event) {
  if (event == nullptr) return;
  if (State().stopEventHolds.fetch_sub(1) == 1) CloseHandle(event);
}

bool SetStopEventByName() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, app::kStopEventName);
  if (event == nullptr) return true;  // not known to be gone
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed) EventModify(event, EVENT_SET);
  CloseHandle(event);
  return existed;
}

}  // namespace lifecycle
