#include "sim/phone/phone_app.h"

#include <fmt/format.h>

#include "sim/activity.h"
#include "sim/mishap.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"

namespace sim {

bool PhoneApp::Start() {
  if (Running()) {
    handset_.Event(
        sim::event::kStepIgnored,
        Json{{"step", "phone start"}, {"reason", "the phone application is already running"}});
    return false;
  }
  auto& windows = handset_.Get<Windows>();
  process_ = handset_.StartNative(
      kPhoneAppPath, [&windows] { return windows.RunMessageLoop(*Handset::Current()); });
  exiting_ = false;
  // The window is there as soon as the application is: the step that follows may use it.
  window_ = windows.CreateNative(*process_, *process_->threads.front(), kPhoneWindowClass,
                                 kPhoneWindowTitle, &PhoneApp::OwnProc);
  // Makes this family the observer of the new window; a restarted application has a new window and
  // needs this again.
  windows.SetObserver(window_, this);
  return true;
}

bool PhoneApp::Exit() {
  if (!Reachable("phone exit")) return false;
  if (exiting_) {
    handset_.Event(
        sim::event::kStepIgnored,
        Json{{"step", "phone exit"}, {"reason", "the phone application is already ending"}});
    return false;
  }
  // PostQuit only asks for the end, and the process runs on until its loop takes the quit. The
  // flag turns away a second exit until OnProcessEnded clears it.
  exiting_ = true;
  handset_.Get<Windows>().PostQuit(*process_->threads.front());
  return true;
}

// The result tells whether the application was reachable; whether the post succeeded is not passed
// on.
bool PhoneApp::KeyLock(const char* step, DWORD status) {
  bool reachable = Reachable(step);
  if (reachable) {
    // Written before the message is posted, so that a procedure reading the registry when it gets
    // the message finds the new status.
    handset_.Get<Registry>().Set(kPhoneStatusRoot, kPhoneStatusKey, kPhoneStatusValue, status);
    handset_.Event(sim::event::kKeyLock, Json{{"locked", status != 0}});
    Post(kPhoneKeyLockMessage, kPhoneKeyLockWParam, 0);
  }
  // The user pressed the keys whether or not anything took the notification.
  NoteUserActivity(handset_, false);
  return reachable;
}

bool PhoneApp::Lock() {
  return KeyLock("lock", 1);
}

bool PhoneApp::Unlock() {
  return KeyLock("unlock", 0);
}

bool PhoneApp::Key(unsigned n) {
  bool reachable = Reachable("key " + std::to_string(n));
  if (reachable) {
    // The key goes in the high word and 1 in the low one: key 5 posts wParam 0x50001.
    Post(kPhoneKeypadMessage, (static_cast<WPARAM>(n) << 16) | 1u, 0);
  }
  NoteUserActivity(handset_, false);
  return reachable;
}

bool PhoneApp::Message(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Reachable(fmt::format("message 0x{:X} 0x{:X} 0x{:X}", message, wParam,
                             static_cast<std::uint32_t>(lParam)))) {
    return false;
  }
  return Post(message, wParam, lParam);
}

bool PhoneApp::Hang(DWORD ms) {
  if (!Reachable("phone hang")) return false;
  handset_.Get<Windows>().HoldLoop(*process_->threads.front(), ms);
  NoteMishap(handset_, Mishap::kPhoneHang, Json{{"ms", ms}});
  return true;
}

bool PhoneApp::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  auto& windows = handset_.Get<Windows>();
  // The user's action can find the application busy with something of its own for a while.
  if (windows.Alive(window_) && handset_.faults().Happens(Mishap::kPhoneHang)) {
    Hang(static_cast<DWORD>(handset_.faults().Amount(Mishap::kPhoneHang, 200, 8000)));
  }
  if (!windows.Post(window_, message, wParam, lParam)) return false;
  handset_.Event(sim::event::kPhonePost, sim::Fields{{"msg", message},
                                                     {"wParam", wParam},
                                                     {"lParam", lParam},
                                                     {"window", windows.WindowArg(window_)}});
  return true;
}

bool PhoneApp::Reachable(const std::string& step) {
  // Running is asked first because window_ keeps its old handle after the process has ended.
  if (Running() && handset_.Get<Windows>().Alive(window_)) return true;
  handset_.Event(sim::event::kStepIgnored,
                 Json{{"step", step}, {"reason", "the phone application is not running"}});
  return false;
}

LRESULT PhoneApp::OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Thread* thread = Handset::Current();
  return thread->handset->Get<PhoneApp>().Receive(*thread, window, message, wParam, lParam);
}

LRESULT PhoneApp::Receive(Thread& thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The count is not reset by Start, so results stay distinct across restarts: if the last one was
  // 1007, the restarted application begins with 1008.
  LRESULT result = kPhoneResultBase + ++received_;
  auto it = frames_.find(thread.id);
  // With no frame on this thread, the call came outside an observed delivery; it is recorded but
  // counts towards no dispatch.
  bool inDelivery = it != frames_.end() && !it->second.empty();
  handset_.Event(handset_.kernel().CodeProcess(thread), &thread, sim::event::kPhoneMessage,
                 Fields{{"msg", message},
                        {"wParam", wParam},
                        {"lParam", lParam},
                        {"result", result},
                        {"window", handset_.Get<Windows>().WindowArg(window)},
                        {"inDelivery", inDelivery}});
  if (inDelivery) {
    // Only the innermost delivery is credited. If the procedure is called twice within it, own
    // keeps the second result and ownCalls is 2.
    it->second.back().own = result;
    ++it->second.back().ownCalls;
  }
  return result;
}

void PhoneApp::BeforeDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam) {
  frames_[thread.id].push_back(Frame{message, wParam, lParam, std::nullopt});
}

void PhoneApp::AfterDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT result, const Process* procOwner) {
  std::optional<LRESULT> own;
  int ownCalls = 0;
  // When the frames are gone, as after OnProcessEnded, the event is still recorded, with a null
  // own result and 0 calls.
  if (auto it = frames_.find(thread.id); it != frames_.end()) {
    auto& stack = it->second;
    own = stack.back().own;
    ownCalls = stack.back().ownCalls;
    stack.pop_back();
    // Empty stacks are erased, so a stack found above has at least one frame and back() may be
    // used on it.
    if (stack.empty()) frames_.erase(it);
  }
  handset_.Event(thread.process, &thread, sim::event::kPhoneDispatch,
                 Fields{{"msg", message},
                        {"wParam", wParam},
                        {"lParam", lParam},
                        {"result", result},
                        {"ownResult", own ? TraceArg(*own) : TraceArg(nullptr)},
                        {"window", handset_.Get<Windows>().WindowArg(window_)},
                        {"via", procOwner ? TraceArg(procOwner->id) : TraceArg(nullptr)},
                        {"ownCalls", ownCalls}});
}

void PhoneApp::OnProcessEnded(Process& process) {
  if (&process != process_) return;
  // A thread that ends in mid-delivery may not get to AfterDelivery; frames left behind could be
  // taken for those of a later thread with the same id.
  for (auto& thread : process.threads) frames_.erase(thread->id);
  exiting_ = false;
}

}  // namespace sim
