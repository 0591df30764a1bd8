#pragma once
// The handset's phone application: a process of its own with one thread, a message loop and
// its main window. It records every message it posts to its window (`phone-post`) and every
// message its own procedure receives (`phone-message`); around every message delivered to the
// window it records whose procedure took it, what that returned, how often the application's
// own procedure was called inside and what it returned (`phone-dispatch`), so that a
// replacement procedure can be held to passing each message on once, unchanged.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"
#include "sim/handset.h"
#include "sim/windows/windows.h"

namespace sim {

inline constexpr char16_t kPhoneAppPath[] = u"\\Windows\\Phone.exe";
inline constexpr char16_t kPhoneWindowClass[] = u"AfxFrameOrView80su";
inline constexpr char16_t kPhoneWindowTitle[] = u"\u96FB\u8A71 ";  // "電話 ", trailing space

inline constexpr UINT kPhoneKeypadMessage = 0x502;
inline constexpr UINT kPhoneKeyLockMessage = 0x632;
inline constexpr WPARAM kPhoneKeyLockWParam = 0x1C5;

inline constexpr HKEY kPhoneStatusRoot = HKEY_CURRENT_USER;
inline constexpr char16_t kPhoneStatusKey[] = u"Software\\Corvane\\PhoneStatus";
inline constexpr char16_t kPhoneStatusValue[] = u"Status0";

// Results of the phone application's own procedure: 1001 for the first message it receives,
// then one more for each, so that every result tells which message it answered.
inline constexpr LRESULT kPhoneResultBase = 1000;

class PhoneApp : public Family, private DeliveryObserver {
 public:
  explicit PhoneApp(Handset& handset) : handset_(handset) {}

  // Driver verbs. Each returns false when the handset could not take the step then; the
  // trace then has a step-ignored event saying why.
  bool Start();
  bool Exit();  // the application closes its window and ends, after the messages queued
  bool Lock();
  bool Unlock();
  bool Key(unsigned n);
  bool Message(UINT message, WPARAM wParam, LPARAM lParam);
  // The application stops taking messages for `ms` of awake time, as when busy with a call.
  bool Hang(DWORD ms);

  bool Running() const { return process_ && !process_->ended; }
  HWND Window() const { return Running() ? window_ : nullptr; }
  Process* process() const { return process_; }

  // The application's own window procedure.
  static LRESULT OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void OnProcessEnded(Process& process) override;

 private:
  struct Frame {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::optional<LRESULT> own;
    int ownCalls = 0;
  };

  LRESULT Receive(Thread& thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void BeforeDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam) override;
  void AfterDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result,
                     const Process* procOwner) override;
  // Posts to the window and records it; false when the window is gone.
  bool Post(UINT message, WPARAM wParam, LPARAM lParam);
  // Records step-ignored and returns false unless the application can take a step now.
  bool Reachable(const std::string& step);
  bool KeyLock(const char* step, DWORD status);

  Handset& handset_;
  Process* process_ = nullptr;
  HWND window_ = nullptr;
  bool exiting_ = false;
  LRESULT received_ = 0;
  // Messages being delivered, innermost last, per thread (a sent message nests in another).
  std::unordered_map<DWORD, std::vector<Frame>> frames_;  // by thread id, while delivering
};

}  // namespace sim
