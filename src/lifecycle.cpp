#include "lifecycle.h"

namespace morwick::lifecycle {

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

// Holds are only taken on the phone thread, so a count found at 0 (its last holder has let go
// and closed the handle) is stepped back with no other hold or release in between.
bool HoldStopEventIfHeld() {
  if (State().stopEventHolds.fetch_add(1) > 0) return true;
  State().stopEventHolds.fetch_sub(1);
  return false;
}

void ReleaseLockStopEvent(HANDLE event) {
  if (event == nullptr) return;
  if (State().stopEventShared.exchange(FALSE) != FALSE) {
    CloseHandle(event);
  } else {
    ReleaseStopEvent(event);
  }
}

void ReleaseStopEvent(HANDLE event) {
  if (event == nullptr) return;
  if (State().stopEventHolds.fetch_sub(1) == 1) CloseHandle(event);
}

}  // namespace morwick::lifecycle
