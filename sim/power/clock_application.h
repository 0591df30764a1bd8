#pragma once
// The handset's clock application, "\Program Files\Halvane\Halvane.exe": a program that shows
// the time from its start until it is terminated or closes by itself. Each start is its own
// process; `clock` events mark when one appears and goes.
#include <map>
#include <memory>
#include <string>

#include "sim/handset.h"

namespace sim {

inline constexpr char16_t kClockApplicationPath[] = u"\\Program Files\\Halvane\\Halvane.exe";

class ClockApplication : public Family {
 public:
  explicit ClockApplication(Handset& handset);

  // Installed at start; once taken off, starting it fails as for any missing program.
  void SetInstalled(bool installed);
  // Every running clock closes by itself (the scenario's `clock exit`). False when none runs.
  bool Exit();
  // How many clocks are on screen.
  std::size_t showing() const;

  void OnProcessEnded(Process& process) override;

 private:
  struct Instance {
    Process* process = nullptr;
    std::shared_ptr<EventObject> closeRequest;
    bool shown = false;
  };
  DWORD Run();

  Handset& hs_;
  bool installed_ = true;
  // By process id, which follows the order the clocks were started in: `Exit` ends them in
  // that order, whatever addresses their processes got.
  std::map<DWORD, Instance> instances_;
};

}  // namespace sim
