/*
 * Keeps the simulated handset's windows, window classes and per-thread message queues, and runs
 * window procedures on simulated threads. A posted message waits in the queue of the window's
 * thread until RunMessageLoop takes it, while SendAcross queues a message with a reply object and
 * blocks until HandleSent completes it. Both paths end in Deliver, which picks the current
 * procedure and its owner and lets RunProc call it with that owner's code in force. Closed windows
 * stay in the table marked as not alive, so code about to use a window looks it up with Alive.
 * When a process ends, OnProcessEnded marks its windows gone, releases waiting senders and drops
 * what was recorded for it.
 */
#include "sim/windows/windows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel.h"
#include "sim/trace_names.h"

namespace sim {

namespace {

// Window handles live apart from kernel handle values, so that a mixed-up one is never found.
constexpr std::uintptr_t kWindowBase = 0x10000;

HWND WindowHandle(std::uint32_t number) {
  return reinterpret_cast<HWND>(kWindowBase + number);
}

// Returns 0 for a value outside the window range. Create numbers windows from 1 up, so 0 matches
// none. The handle 0x10003 gives 3, while 0x10000 and anything below give 0. The upper bound keeps
// a large value from being cut to 32 bits and landing on another window's number.
std::uint32_t WindowNumber(HWND window) {
  auto value = reinterpret_cast<std::uintptr_t>(window);
  if (value <= kWindowBase || value - kWindowBase > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(value - kWindowBase);
}

// Puts a process's code in force on a thread for the length of a call.
class CodeScope {
 public:
  // Scopes nest: when a procedure calls into another process's code, that process goes on top, and
  // the destructor brings the former one back. The thread must outlive the scope, which holds only
  // a reference.
  CodeScope(Thread& thread, Process* process) : thread_(thread) {
    thread_.codeStack.push_back(process);
  }
  ~CodeScope() { thread_.codeStack.pop_back(); }
  CodeScope(const CodeScope&) = delete;
  CodeScope& operator=(const CodeScope&) = delete;

 private:
  Thread& thread_;
};

LRESULT AppWindowProc(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

}  // namespace

// ----------------------------------------------------------------------------------------
// Windows and lookups

Windows& Windows::OfCurrentThread() {
  Thread* thread = Handset::Current();
  if (!thread) {
    std::fprintf(stderr, "morwick-sim: a window call was made outside a simulated thread\n");
    std::abort();
  }
  return thread->handset->Get<Windows>();
}

HWND Windows::Create(Process& process, Thread& thread, std::u16string className,
                     std::u16string title, HWND parent, WNDPROC proc, Process* procOwner,
                     bool native) {
  auto window = std::make_unique<Window>();
  // Numbers only grow and are not given out again, so a stale handle cannot come to mean a newer
  // window.
  window->number = ++lastNumber_;
  window->handle = WindowHandle(window->number);
  window->className = std::move(className);
  window->title = std::move(title);
  window->process = &process;
  window->thread = Hold(thread);
  window->parent = parent;
  window->proc = proc;
  window->procOwners[proc] = Hold(procOwner);
  window->native = native;
  HWND handle = window->handle;
  // The reference stays good after the move below, because only the owning pointer goes into the
  // map and the Window itself stays where it is.
  Window& made = *window;
  windows_.emplace(window->number, std::move(window));
  // Only native windows get an event here. A program's own window already shows in the trace
  // through its CreateWindowExW call.
  if (native) {
    handset_.Event(&process, &thread, sim::event::kWindow,
                   Json{{"window", WindowArg(handle)},
                        {"class", Utf8(made.className)},
                        {"title", Utf8(made.title)},
                        {"open", true}});
  }
  return handle;
}

HWND Windows::CreateNative(Process& process, Thread& thread, std::u16string className,
                           std::u16string title, WNDPROC proc) {
  return Create(process, thread, std::move(className), std::move(title), nullptr, proc, &process,
                true);
}

void Windows::SetObserver(HWND window, DeliveryObserver* observer) {
  if (Window* w = Alive(window)) w->observer = observer;
}

// Also finds closed windows, since Gone leaves them in the table. CallWindowProcW needs that to
// learn a procedure's owner after the window has gone.
Window* Windows::Any(HWND window) {
  auto it = windows_.find(WindowNumber(window));
  return it == windows_.end() ? nullptr : it->second.get();
}

Window* Windows::Alive(HWND window) {
  Window* w = Any(window);
  return w && w->alive ? w : nullptr;
}

// The newest window first, as the most recently opened one is on top.
namespace {
// The window manager compares class names and titles without regard to case, as Win32 does
// (found by the conformance tables against Wine). Letters outside ASCII compare exactly.
bool SameIgnoringCase(std::u16string_view a, LPCWSTR b) {
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // Testing b for its terminator first stops the loop before it reads past a shorter b.
    if (b[i] == 0 || fold(a[i]) != fold(b[i])) return false;
  }
  // Here a is used up, so b must end too: "Phone" against "PHONES" passes five letters and fails
  // on the S.
  return b[i] == 0;
}
}  // namespace

// A null class name or title matches anything, while an empty title matches only an empty title.
// Closed windows and windows with a parent are passed over, and null means nothing matched.
HWND Windows::Find(LPCWSTR className, LPCWSTR title) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    const Window& w = *it->second;
    if (!w.alive || w.parent) continue;
    if (className && !SameIgnoringCase(w.className, className)) continue;
    if (title && !SameIgnoringCase(w.title, title)) continue;
    return w.handle;
  }
  return nullptr;
}

TraceArg Windows::WindowArg(HWND window) const {
  if (!window) return nullptr;
  std::uint32_t number = WindowNumber(window);
  // A handle that was never given out is shown by its raw value under a separate prefix. With
  // three windows made so far, 0x10003 is shown as number 3, closed or not, and 0x10004 as
  // unknown.
  if (number == 0 || number > lastNumber_) {
    return TraceArg::Numbered("w?", reinterpret_cast<std::uintptr_t>(window));
  }
  return TraceArg::Numbered("w", number);
}

TraceArg Windows::ProcArg(WNDPROC proc) {
  if (!proc) return 0;
  // The first sight of a procedure gives it the next number, starting at 1, and emplace leaves an
  // existing entry alone. The trace thus shows small stable numbers in place of addresses.
  auto [it, added] = procNames_.emplace(proc, static_cast<std::uint32_t>(procNames_.size() + 1));
  return TraceArg::Numbered("proc", it->second);
}

// ----------------------------------------------------------------------------------------
// Procedures and whose code they are

Process* Windows::OwnerOf(Process& caller, const Window* window, WNDPROC proc) const {
  // What was handed to the caller takes precedence over the window's own record. If neither knows
  // the procedure, it is taken to be the caller's own code.
  if (auto given = handedOut_.find(&caller); given != handedOut_.end()) {
    if (auto it = given->second.find(proc); it != given->second.end()) return it->second.get();
  }
  if (window) {
    if (auto it = window->procOwners.find(proc); it != window->procOwners.end()) {
      return it->second.get();
    }
  }
  return &caller;
}

void Windows::HandedOut(Process& caller, WNDPROC proc, Process* owner) {
  if (proc) handedOut_[&caller][proc] = Hold(owner);
}

LRESULT Windows::RunProc(Thread& self, WNDPROC proc, Process* owner, HWND window, UINT message,
                         WPARAM wParam, LPARAM lParam, const char* call) {
  if (!proc) return 0;
  // A null owner stands for the process whose code the thread is running at the moment.
  if (!owner) owner = self.handset->kernel().CodeProcess(self);
  if (owner->ended) {
    // On the device the code is gone; here the call is refused so that no ended process's code
    // runs on.
    handset_.Defect("code of ended process " + owner->fileName + " ran: window procedure " +
                        Json(ProcArg(proc)).get<std::string>() + " called with message " +
                        std::to_string(message),
                    call);
    return 0;
  }
  CodeScope scope(self, owner);
  return proc(window, message, wParam, lParam);
}

LRESULT Windows::Deliver(Thread& self, Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The procedure is read now, not when the message was queued: a replacement installed
  // meanwhile receives it.
  WNDPROC proc = window.proc;
  // Procedure, owner and observer are all read before the call, because the procedure may replace
  // itself or close the window while it runs. The observer that saw the start therefore also sees
  // the end, even if Gone has cleared it from the window meanwhile.
  Process* owner = window.procOwners[proc].get();
  DeliveryObserver* observer = window.observer;
  if (observer) observer->BeforeDelivery(self, message, wParam, lParam);
  LRESULT result = RunProc(self, proc, owner, window.handle, message, wParam, lParam, "");
  if (observer) {
    const Process* procOwner = owner ? owner : self.handset->kernel().CodeProcess(self);
    observer->AfterDelivery(self, message, wParam, lParam, result, procOwner);
  }
  return result;
}

void Windows::Destroy(Thread& self, Window& window) {
  // Set before the first message, so that DestroyWindow and EndOwnerNow refuse this window while
  // its procedure runs. The window stays alive through both messages and is marked gone only
  // afterwards.
  window.destroying = true;
  Deliver(self, window, kWmDestroy, 0, 0);
  Deliver(self, window, kWmNcDestroy, 0, 0);
  Gone(window);
}

void Windows::Gone(Window& window) {
  // Can be reached twice for one window, for example when its process ends while Destroy is still
  // delivering. The second time does nothing, so a native window's closing is recorded once.
  if (!window.alive) return;
  window.alive = false;
  window.observer = nullptr;
  if (window.native) {
    handset_.Event(window.process, window.thread.get(), sim::event::kWindow,
                   Json{{"window", WindowArg(window.handle)},
                        {"class", Utf8(window.className)},
                        {"open", false}});
  }
}

// ----------------------------------------------------------------------------------------
// Classes

UINT Windows::RegisterClass(Process& process, std::u16string name, WNDPROC proc) {
  // The process is part of the key, so two processes can register the same name with different
  // procedures. A repeat within one process returns 0, keeps the first registration and uses up no
  // atom.
  auto key = std::make_pair(static_cast<const Process*>(&process), std::move(name));
  if (!classes_.emplace(std::move(key), WindowClass{proc, &process}).second) return 0;
  return nextAtom_++;
}

const Windows::WindowClass* Windows::FindClass(const Process& process,
                                               std::u16string_view name) const {
  auto it = classes_.find(std::make_pair(&process, std::u16string(name)));
  return it == classes_.end() ? nullptr : &it->second;
}

// ----------------------------------------------------------------------------------------
// Queues and delivery

MessageQueue& Windows::QueueOf(const Thread& thread) {
  return *SharedQueueOf(thread);
}

const std::shared_ptr<MessageQueue>& Windows::SharedQueueOf(const Thread& thread) {
  // The queue is made the first time anyone asks for it. It is shared so that a thread waiting on
  // it keeps it in existence even after OnThreadEnded has removed it from the table. The process
  // id is stored because OnProcessEnded picks out queues by it.
  auto& queue = queues_[thread.id];
  if (!queue) {
    queue = std::make_shared<MessageQueue>();
    queue->pid = thread.process->id;
  }
  return queue;
}

bool Windows::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Alive(window);
  if (!w || w->thread->state == ThreadState::Finished) return false;
  auto& queue = QueueOf(*w->thread);
  queue.posted.push_back(QueuedMessage{window, message, wParam, lParam, nullptr});
  handset_.kernel().Signal(queue);
  return true;
}

void Windows::PostQuit(Thread& thread) {
  auto& queue = QueueOf(thread);
  // Quitting is a flag and not a queued message. The loop looks at it only when nothing sent or
  // posted is left, so messages posted after the quit are still delivered if they arrive before
  // the loop sees the flag.
  queue.quit = true;
  handset_.kernel().Signal(queue);
}

void Windows::HandleSent(Thread& self, QueuedMessage& item) {
  LRESULT result = 0;
  if (Window* w = Alive(item.window)) {
    result = Deliver(self, *w, item.message, item.wParam, item.lParam);
  }
  // The reply is completed even when the window has gone, with result 0, because the sender waits
  // until done is set. The result must be in place before that.
  item.reply->result = result;
  item.reply->done = true;
  handset_.kernel().Signal(*item.reply);
}

DWORD Windows::RunMessageLoop(Thread& self) {
  auto queue = SharedQueueOf(self);
  for (;;) {
    // True only while the loop waits for its next message. EndOwnerNow relies on this to tell an
    // idle application from one in the middle of a delivery.
    queue->inLoop = true;
    handset_.kernel().Wait(self, {queue}, {}, false, INFINITE);
    queue->inLoop = false;
    // A hung application takes its messages only once it answers again.
    while (queue->busyUntilAwakeMs > handset_.AwakeMs()) {
      handset_.kernel().SleepFor(self,
                                 static_cast<DWORD>(queue->busyUntilAwakeMs - handset_.AwakeMs()));
    }
    if (!queue->sent.empty()) {
      // The item leaves the queue before it is handled, because its procedure may itself send a
      // message and work through the same queue. Sent messages go before posted ones, as their
      // senders are blocked.
      QueuedMessage item = std::move(queue->sent.front());
      queue->sent.pop_front();
      HandleSent(self, item);
    } else if (!queue->posted.empty()) {
      QueuedMessage item = queue->posted.front();
      queue->posted.pop_front();
      // A message for a window that went meanwhile is dropped, as on the device.
      if (Window* w = Alive(item.window)) Deliver(self, *w, item.message, item.wParam, item.lParam);
    } else if (queue->quit) {
      break;
    }
  }
  // The thread's remaining windows are gathered first, newest first, and then destroyed. Windows
  // that the procedures open during this are not in the list.
  std::vector<Window*> own;
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    Window& w = *it->second;
    if (w.alive && !w.destroying && w.thread.get() == &self) own.push_back(&w);
  }
  for (Window* w : own) Destroy(self, *w);
  return 0;
}

void Windows::HoldLoop(const Thread& thread, DWORD ms) {
  MessageQueue& queue = QueueOf(thread);
  // A new hold never shortens an earlier one. A hold of 500 at time 1000 lasts until 1500, and
  // another of 100 at 1200 would end at 1300, so 1500 stands.
  queue.busyUntilAwakeMs = std::max(queue.busyUntilAwakeMs, handset_.AwakeMs() + ms);
}

bool Windows::EndOwnerNow(const Thread& caller, HWND window) {
  Window* w = Alive(window);
  if (!w || !w->native || w->destroying || w->process == caller.process) return false;
  // Uses find and not QueueOf, so that asking does not create a queue for a thread that has none.
  auto known = queues_.find(w->thread->id);
  // Between messages only: one already queued would be lost with the application, which no
  // program could help.
  if (known == queues_.end() || !known->second->inLoop || !known->second->sent.empty() ||
      !known->second->posted.empty() || known->second->busyUntilAwakeMs > handset_.AwakeMs()) {
    return false;
  }
  // The whole process ends, not just this window. After a true result the caller has to look the
  // window up again.
  handset_.kernel().EndProcess(*w->process, 0);
  return true;
}

LRESULT Windows::SendAcross(Thread& self, Window& window, UINT message, WPARAM wParam,
                            LPARAM lParam) {
  if (window.thread->state == ThreadState::Finished) return 0;
  // Sender and queued item share the reply, so it lasts until both are done with it.
  auto reply = std::make_shared<SendReply>();
  auto& target = QueueOf(*window.thread);
  target.sent.push_back(QueuedMessage{window.handle, message, wParam, lParam, reply});
  handset_.kernel().Signal(target);
  auto own = SharedQueueOf(self);
  while (!reply->done) {
    // Waiting on the thread's own queue as well keeps two threads that send to each other from
    // blocking for good. If A sends to B and B's procedure sends back to A, A wakes, answers B,
    // and B can then finish A's message. Only sent messages are served here, and posted ones stay
    // for the loop.
    handset_.kernel().Wait(self, {reply, own}, {}, false, INFINITE);
    if (!reply->done && !own->sent.empty()) {
      QueuedMessage item = std::move(own->sent.front());
      own->sent.pop_front();
      HandleSent(self, item);
    }
  }
  return reply->result;
}

// ----------------------------------------------------------------------------------------
// Windows of other applications

void Windows::Ignored(std::string step, std::string reason) {
  handset_.Event(sim::event::kStepIgnored,
                 Json{{"step", std::move(step)}, {"reason", std::move(reason)}});
}

HWND Windows::OpenAppWindow(std::u16string_view className) {
  std::string step = "window \"" + Utf8(className) + "\" open";
  auto known = appProcesses_.find(std::u16string(className));
  if (known != appProcesses_.end()) {
    Ignored(step, "a window of that class is already open");
    return nullptr;
  }
  Process* app =
      handset_.StartNative(kAppProcessPath, [this] { return RunMessageLoop(*Handset::Current()); });
  // Remembered by class name, which limits each class to one such application at a time and lets
  // CloseAppWindow find the process to end.
  appProcesses_[std::u16string(className)] = app;
  return CreateNative(*app, *app->threads.front(), std::u16string(className), u"", &AppWindowProc);
}

bool Windows::CloseAppWindow(std::u16string_view className) {
  auto known = appProcesses_.find(std::u16string(className));
  if (known == appProcesses_.end()) {
    Ignored("window \"" + Utf8(className) + "\" close", "no window of that class is open");
    return false;
  }
  Process* app = known->second;
  // Process pointer and iterator are finished with before EndProcess, because OnProcessEnded
  // removes this process's entries from the same map.
  appProcesses_.erase(known);
  handset_.kernel().EndProcess(*app, 0);
  return true;
}

// ----------------------------------------------------------------------------------------

void Windows::OnProcessEnded(Process& process) {
  // The windows go without any destroy message, as the ended process's procedures must not run any
  // more.
  for (auto& [number, window] : windows_) {
    if (window->alive && window->process == &process) Gone(*window);
  }
  // In the order the process's threads were made.
  for (auto it = queues_.begin(); it != queues_.end();) {
    MessageQueue& queue = *it->second;
    if (queue.pid != process.id) {
      ++it;
      continue;
    }
    // Senders waiting on a thread that is gone get 0, as for a window that is gone.
    for (auto& item : queue.sent) {
      item.reply->done = true;
      handset_.kernel().Signal(*item.reply);
    }
    queue.sent.clear();
    queue.posted.clear();
    // A queue whose thread had already ended was kept only for its unanswered senders and can go
    // now. The others are emptied and stay until OnThreadEnded removes them.
    it = queue.threadEnded ? queues_.erase(it) : std::next(it);
  }
  // Classes and handed-out procedures are keyed by the process's address, so entries left behind
  // could be taken for those of a later process at the same address.
  for (auto it = classes_.begin(); it != classes_.end();) {
    it = it->first.first == &process ? classes_.erase(it) : std::next(it);
  }
  handedOut_.erase(&process);
  for (auto it = appProcesses_.begin(); it != appProcesses_.end();) {
    it = it->second == &process ? appProcesses_.erase(it) : std::next(it);
  }
}

void Windows::OnThreadEnded(Thread& thread) {
  auto it = queues_.find(thread.id);
  if (it == queues_.end()) return;
  // Nothing more is taken from it; what it still owes its senders is settled when its
  // process ends.
  if (it->second->sent.empty()) {
    queues_.erase(it);
  } else {
    // The mark tells OnProcessEnded to erase the queue once it has released the senders. Erasing
    // it here would drop their replies unanswered and leave them waiting.
    it->second->threadEnded = true;
  }
}

}  // namespace sim
