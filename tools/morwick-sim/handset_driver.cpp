#include "morwick-sim/handset_driver.h"

#include <type_traits>

#include "sim/files/files.h"
#include "sim/msgbox/message_boxes.h"
#include "sim/net/remote_access.h"
#include "sim/net/traffic.h"
#include "sim/net/wireless_lan.h"
#include "sim/phone/phone_app.h"
#include "sim/power/clock_application.h"
#include "sim/power/power_manager.h"
#include "sim/windows/windows.h"

namespace morwick::tool {

void SetUpDevices(sim::Handset& handset, const ScenarioSetup& setup) {
  for (const auto& file : setup.files) handset.Get<sim::Files>().Add(file.path, file.bytes);
  std::vector<int> answers;
  for (Answer answer : setup.answers) answers.push_back(static_cast<int>(answer));
  auto& boxes = handset.Get<sim::MessageBoxes>();
  boxes.SetAnswers(std::move(answers));
  boxes.SetAnswerDelay(static_cast<std::uint32_t>(setup.answerDelayMs));
  auto& power = handset.Get<sim::PowerManager>();
  power.SetPowerSource(setup.powerSource == PowerSource::kAc);
  handset.Get<sim::ClockApplication>();
  auto& wlan = handset.Get<sim::WirelessLan>();
  for (const auto& adapter : setup.adapters) {
    std::optional<DWORD> index;
    if (adapter.interfaceIndex) index = *adapter.interfaceIndex;
    wlan.AddAdapter(adapter.name, adapter.medium, index);
  }
  handset.Get<sim::RemoteAccess>();
}

void ApplyStep(sim::Handset& handset, const StepAction& action) {
  std::visit(
      [&handset](const auto& verb) {
        using Verb = std::decay_t<decltype(verb)>;
        auto& phone = handset.Get<sim::PhoneApp>();
        if constexpr (std::is_same_v<Verb, step::Phone>) {
          verb.start ? phone.Start() : phone.Exit();
        } else if constexpr (std::is_same_v<Verb, step::Run>) {
          if (!handset.Start(verb.path, verb.commandLine))
            handset.Event("step-ignored", sim::Json{{"step", "run " + sim::Utf8(verb.path)},
                                                    {"reason", "no such program on the handset"}});
        } else if constexpr (std::is_same_v<Verb, step::Lock>) {
          phone.Lock();
        } else if constexpr (std::is_same_v<Verb, step::Unlock>) {
          phone.Unlock();
        } else if constexpr (std::is_same_v<Verb, step::Key>) {
          phone.Key(verb.number);
        } else if constexpr (std::is_same_v<Verb, step::Message>) {
          phone.Message(verb.message, verb.wParam, verb.lParam);
        } else if constexpr (std::is_same_v<Verb, step::Wake>) {
          handset.Get<sim::PowerManager>().Wake();
        } else if constexpr (std::is_same_v<Verb, step::Dialup>) {
          handset.Get<sim::RemoteAccess>().DialUp(verb.up);
        } else if constexpr (std::is_same_v<Verb, step::Wifi>) {
          handset.Get<sim::WirelessLan>().SetWifi(verb.on);
        } else if constexpr (std::is_same_v<Verb, step::Traffic>) {
          sim::SetTraffic(handset, verb.link == step::Link::kDialup ? sim::Link::DialUp : sim::Link::Wifi,
                          verb.packetsPerSecond);
        } else if constexpr (std::is_same_v<Verb, step::Window>) {
          auto& windows = handset.Get<sim::Windows>();
          verb.open ? (void)windows.OpenAppWindow(verb.className) : (void)windows.CloseAppWindow(verb.className);
        } else if constexpr (std::is_same_v<Verb, step::ClockExit>) {
          handset.Get<sim::ClockApplication>().Exit();
        }
      },
      action);
}

}  // namespace morwick::tool
