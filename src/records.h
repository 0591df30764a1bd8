#pragma once
// The program's two process-wide records. On the handset they are statics; the platform
// hands every process start its own copy through CurrentProcessRecords().
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace morwick {

struct Settings {
  BOOL blockKeypadMessages = TRUE;
  DWORD findIntervalMs = 2000;
  DWORD findWaitMs = 10000;
  BOOL keyLockSuspend = FALSE;
  BOOL keyLockScreenOff = FALSE;
  BOOL keyLockForce = FALSE;
  BOOL notifyOnSuccess = FALSE;
  BOOL notifyOnFailure = FALSE;
  BOOL wlanReconnect = FALSE;
};

constexpr std::size_t kWlanAdapterNameChars = 255;

// Words that some thread read-modify-writes (a count, a handle taken once) are Interlocked:
// the other single words are only loaded and stored.
struct ResidentState {
  std::atomic<HWND> phoneWindow{nullptr};
  std::atomic<WNDPROC> savedWndProc{nullptr};
  Interlocked<HANDLE> stopEvent{nullptr};
  std::atomic<BOOL> locked{FALSE};
  std::atomic<BOOL> timeoutsOverridden{FALSE};
  std::atomic<BOOL> wlanPoweredOff{FALSE};
  std::atomic<BOOL> hasDoNotSuspendApps{FALSE};
  std::atomic<HANDLE> uioDevice{INVALID_HANDLE_VALUE};
  std::atomic<DWORD> savedAcSuspendTimeout{60};
  std::atomic<DWORD> savedBattSuspendTimeout{60};
  WCHAR wlanAdapterName[kWlanAdapterNameChars] = {};
  std::vector<WString> doNotSuspendClasses;

  // The lifecycle's own words (lifecycle.h says who writes and reads each).
  Interlocked<int> windowProcCalls{0};
  std::atomic<BOOL> removing{FALSE};
  Interlocked<int> stepsInProgress{0};
  Interlocked<int> wakeWatchers{0};
  std::atomic<BOOL> wakeWatcherStop{FALSE};
  std::atomic<HANDLE> wakeStopEvent{nullptr};
  // Wake passes inside their last screen-off request (the unlock's wake request waits for 0).
  Interlocked<int> passScreenOffs{0};
  // A notification passed through during a removal while a lock was in force (phone thread only).
  std::atomic<BOOL> unlockMissed{FALSE};
  // The phone thread is in the lock path (written there, read by removal).
  std::atomic<BOOL> lockPathRunning{FALSE};
  Interlocked<int> stopEventHolds{0};
  Interlocked<BOOL> stopEventShared{FALSE};
  Interlocked<DWORD> finderAttempt{0};
  std::atomic<DWORD> finderStoppedAttempt{0};
};

struct ProgramRecords {
  Settings settings;
  ResidentState state;
};

inline ProgramRecords& Records() {
  return *static_cast<ProgramRecords*>(CurrentProcessRecords());
}
inline Settings& Options() {
  return Records().settings;
}
inline ResidentState& State() {
  return Records().state;
}

}  // namespace morwick
