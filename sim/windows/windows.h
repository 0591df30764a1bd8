#pragma once
// The window manager: windows, their procedures, message queues and delivery.
//
// Window handles are not kernel handles: they are never reused, and a call with a window that
// is gone fails as the platform's call does, without a defect. Every procedure ever set on a
// window is kept with the process whose code it is, so that running it puts that process's
// code, and its records, in force on whichever thread it runs.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/window.h"
#include "sim/handset.h"

namespace sim {

inline constexpr UINT kWmDestroy = 0x0002;
inline constexpr UINT kWmNcDestroy = 0x0082;

inline constexpr char16_t kAppProcessPath[] = u"\\Windows\\App.exe";

// Hears every message delivered to one window, around the call of its current procedure.
class DeliveryObserver {
 public:
  virtual ~DeliveryObserver() = default;
  virtual void BeforeDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // `procOwner`: whose code the procedure that took the message is.
  virtual void AfterDelivery(Thread& thread, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT result, const Process* procOwner) = 0;
};

struct Window {
  std::uint32_t number = 0;  // shown as "w<number>"
  HWND handle = nullptr;
  std::u16string className;
  std::u16string title;
  Process* process = nullptr;      // the process of the thread that owns it
  std::shared_ptr<Thread> thread;  // its messages are delivered on this thread
  HWND parent = nullptr;
  WNDPROC proc = nullptr;
  // Every procedure ever set here, and whose code it is (kept after that process ended: its
  // code may still be called).
  std::map<WNDPROC, std::shared_ptr<Process>> procOwners;
  bool native = false;  // the handset's own software made it
  bool alive = true;
  bool destroying = false;
  DeliveryObserver* observer = nullptr;
};

// A sent message's answer, which the sender waits for.
struct SendReply : Object {
  SendReply() : Object(ObjectKind::WindowReply) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override { return done; }
  bool done = false;
  LRESULT result = 0;
};

struct QueuedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<SendReply> reply;  // set for sent messages
};

// A thread's message queue. Sent messages are taken wherever the thread waits for messages
// or for the answer of its own send; posted ones only by its message loop.
struct MessageQueue : Object {
  MessageQueue() : Object(ObjectKind::WindowQueue) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override {
    return !sent.empty() || (inLoop && (!posted.empty() || quit));
  }
  std::deque<QueuedMessage> sent;
  std::deque<QueuedMessage> posted;
  bool quit = false;
  bool inLoop = false;
  std::uint64_t busyUntilAwakeMs = 0;  // the loop takes no message before then (a hang)
  DWORD pid = 0;                       // the process of its thread
  bool threadEnded = false;            // kept past its thread's end for the senders still waiting
};

class Windows : public Family {
 public:
  explicit Windows(Handset& handset) : handset_(handset) {}

  // --- The handset's own software ---------------------------------------------------------
  HWND CreateNative(Process& process, Thread& thread, std::u16string className,
                    std::u16string title, WNDPROC proc);
  void SetObserver(HWND window, DeliveryObserver* observer);
  // Queues a message for the window's thread; false when the window is gone.
  bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Ends the thread's message loop once the messages already posted are handled.
  void PostQuit(Thread& thread);
  // Takes the thread's messages one at a time and delivers each to its window's current
  // procedure; at quit, destroys the thread's windows and returns 0.
  DWORD RunMessageLoop(Thread& self);
  // The thread's message loop takes no message, sent or posted, for `ms` of awake time from
  // now (longer if already so held): its application hangs.
  void HoldLoop(const Thread& thread, DWORD ms);

  // --- Driver: windows of other applications ----------------------------------------------
  // A window of `className` with an empty title, owned by an application process of its own.
  // Null (and a step-ignored event) when the driver already opened one of that class.
  HWND OpenAppWindow(std::u16string_view className);
  // Ends the application that owns the window; false (and step-ignored) when none is open.
  bool CloseAppWindow(std::u16string_view className);

  // --- Lookups ----------------------------------------------------------------------------
  // The calls name windows and procedures in the trace before their call line exists.
  static Windows& OfCurrentThread();
  Window* Alive(HWND window);  // null when gone or never issued
  Window* Any(HWND window);    // also windows that are gone
  HWND Find(LPCWSTR className, LPCWSTR title) const;
  TraceArg WindowArg(HWND window) const;  // "w<n>" in the trace
  TraceArg ProcArg(WNDPROC proc);         // "proc<n>", numbered in order of first appearance

  // --- The platform calls -----------------------------------------------------------------
  LRESULT Deliver(Thread& self, Window& window, UINT message, WPARAM wParam, LPARAM lParam);
  // Delivers on the window's thread and waits for the answer; sent messages to the waiting
  // thread are handled meanwhile.
  LRESULT SendAcross(Thread& self, Window& window, UINT message, WPARAM wParam, LPARAM lParam);
  // Runs a procedure with `owner`'s code in force on the thread.
  LRESULT RunProc(Thread& self, WNDPROC proc, Process* owner, HWND window, UINT message,
                  WPARAM wParam, LPARAM lParam, const char* call);
  void Destroy(Thread& self, Window& window);
  // The handset's own application that owns `window` ends now, as one can at any moment,
  // when `caller` is a thread of another process and the application's thread waits in its
  // message loop (one running a procedure is busy, not gone). True when it ended.
  bool EndOwnerNow(const Thread& caller, HWND window);
  // Whose code a procedure is when `caller` passes it: the owner of the procedure as it was
  // handed to that process, else as kept for the window, else the caller's own.
  Process* OwnerOf(Process& caller, const Window* window, WNDPROC proc) const;
  // A procedure handed out to `caller` by GetWindowLongW or SetWindowLongW.
  void HandedOut(Process& caller, WNDPROC proc, Process* owner);
  HWND Create(Process& process, Thread& thread, std::u16string className, std::u16string title,
              HWND parent, WNDPROC proc, Process* procOwner, bool native);

  struct WindowClass {
    WNDPROC proc;
    Process* owner;
  };
  // Classes are the registering process's own. Returns the class atom, 0 when the process
  // already has a class of that name.
  UINT RegisterClass(Process& process, std::u16string name, WNDPROC proc);
  const WindowClass* FindClass(const Process& process, std::u16string_view name) const;

  void OnProcessEnded(Process& process) override;
  void OnThreadEnded(Thread& thread) override;

 private:
  MessageQueue& QueueOf(const Thread& thread);
  const std::shared_ptr<MessageQueue>& SharedQueueOf(const Thread& thread);
  void HandleSent(Thread& self, QueuedMessage& item);
  void Gone(Window& window);
  void Ignored(std::string step, std::string reason);

  Handset& handset_;
  std::map<std::uint32_t, std::unique_ptr<Window>> windows_;  // by number, never erased
  std::uint32_t lastNumber_ = 0;
  // By thread id: ids are never reused, and their order is the order the threads were made.
  std::map<DWORD, std::shared_ptr<MessageQueue>> queues_;
  std::map<WNDPROC, std::uint32_t> procNames_;
  std::unordered_map<const Process*, std::map<WNDPROC, std::shared_ptr<Process>>> handedOut_;
  std::map<std::pair<const Process*, std::u16string>, WindowClass> classes_;
  std::map<std::u16string, Process*> appProcesses_;  // the driver's windows, by class
  UINT nextAtom_ = 0xC000;                           // atoms of registered classes start here
};

}  // namespace sim
