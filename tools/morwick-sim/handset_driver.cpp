/*
 * Carries a parsed scenario over to the simulated handset. One function feeds the setup values to
 * the device families, each fetched from the handset by its type; the other turns a rule for
 * failing calls into the simulator's own form.
 */
#include "morwick-sim/handset_driver.h"

#include "sim/files/files.h"
#include "sim/msgbox/message_boxes.h"
#include "sim/net/remote_access.h"
#include "sim/net/wireless_lan.h"
#include "sim/power/clock_application.h"
#include "sim/power/power_manager.h"

namespace morwick::tool {

void SetUpDevices(sim::Handset& handset, const ScenarioSetup& setup) {
  for (const auto& file : setup.files) handset.Get<sim::Files>().Add(file.path, file.bytes);
  handset.Get<sim::Files>().SetReadLimit(setup.readLimit);
  std::vector<int> answers;
  for (Answer answer : setup.answers) answers.push_back(static_cast<int>(answer));
  auto& boxes = handset.Get<sim::MessageBoxes>();
  boxes.SetAnswers(std::move(answers));
  boxes.SetAnswerDelay(static_cast<std::uint32_t>(setup.answerDelayMs));
  auto& power = handset.Get<sim::PowerManager>();
  power.SetPowerSource(setup.powerSource == PowerSource::kAc);
  // Fetched only for the effect of Get: the clock application has to be there even though no setup
  // value concerns it.
  handset.Get<sim::ClockApplication>();
  auto& wlan = handset.Get<sim::WirelessLan>();
  for (const auto& adapter : setup.adapters) {
    std::optional<DWORD> index;
    // An adapter without an index stays without one, so AddAdapter receives an empty optional
    // rather than 0.
    if (adapter.interfaceIndex) index = *adapter.interfaceIndex;
    wlan.AddAdapter(adapter.name, adapter.medium, index);
  }
  handset.Get<sim::RemoteAccess>();
}

sim::FaultRule ToFaultRule(const FailRule& rule) {
  sim::FaultRule out;
  out.call = rule.call;
  // -1 marks a rule without a count, and `always` wins over whatever `times` holds; otherwise
  // times 3 gives 3.
  out.times = rule.always ? -1 : static_cast<std::int64_t>(rule.times);
  out.skip = rule.skip;
  out.when = rule.when;
  return out;
}

}  // namespace morwick::tool
