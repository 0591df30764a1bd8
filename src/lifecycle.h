#pragma once
// Who may still act once removal has begun, and who closes the handles a key lock made.
//
// Removal sets `removing` first. From then on no step that changes the handset begins (a
// registry write, a named-event signal, a power request, a thread or a process started); a
// step already under way finishes, and removal waits for it before it puts the phone
// window's own procedure back. So nothing of a removed instance acts after its restore but
// what was in flight (the write-back after the override's pause, a clock being ended).
#include "records.h"

namespace morwick::lifecycle {

// One step that changes the handset. Test it before acting: false once removal has begun.
class Step {
 public:
  Step();
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  explicit operator bool() const { return allowed_; }

 private:
  bool allowed_;
};

// The wake watcher's stop word (ResidentState::wakeWatcherStop): FALSE while it serves a lock,
// TRUE once an unlock told it to stop, kWatcherEnding once it read that and is on its way out.
// Each change is one compare-and-swap, so a lock never counts on a watcher that has already
// decided to end, and an ending watcher is never told to serve again.
constexpr BOOL kWatcherEnding = 2;

inline bool Removing() {
  return State().removing.load() != FALSE;
}

// The stop event made at a lock has up to two holders: the key lock itself, until its unlock,
// and the wake watcher started for it, until that thread ends. Each lets go once; the last
// closes the handle, so neither ever waits on or sets a handle the other has closed.
void HoldStopEvent();
void ReleaseStopEvent(HANDLE event);
// One more hold on a handle some holder still has; false (and no hold) once the last has let go.
// Like HoldStopEvent, only on the phone thread.
bool HoldStopEventIfHeld();
// Lets go of the lock's own hold, taken from State().stopEvent by whoever found it there. A lock
// made beside an earlier watcher that could not be told to stop holds the event through a handle
// of its own, counted apart from that watcher's: it is closed at once.
void ReleaseLockStopEvent(HANDLE event);

}  // namespace morwick::lifecycle
