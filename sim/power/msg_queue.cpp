// Message queues: CreateMsgQueue, ReadMsgQueue, CloseMsgQueue.
#include "sim/power/msg_queue.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "platform/power.h"
#include "sim/kernel/call.h"
#include "sim/trace_names.h"

namespace sim {

bool PostRecord(Handset& handset, MsgQueueObject& queue, std::vector<std::uint8_t> bytes,
                MsgQueueObject::Shown shown) {
  auto report = [&](const char* event) {
    Json fields{{"queue", "h" + std::to_string(queue.handle)},
                {"held", queue.records.size()},
                {"bytes", bytes.size()}};
    if (shown.words) {
      fields["message"] = shown.message;
      fields["flags"] = shown.flags;
    }
    if (shown.state) fields["state"] = shown.state;
    handset.Event(queue.owner.get(), nullptr, event, fields);
  };
  if (bytes.size() > queue.maxMessageBytes) {
    report(sim::event::kQueueOversize);
    return false;
  }
  if (queue.maxMessages != 0 && queue.records.size() >= queue.maxMessages) {
    report(sim::event::kQueueFull);
    return false;
  }
  queue.records.push_back(MsgQueueObject::Record{std::move(bytes), shown});
  handset.kernel().Signal(queue);
  return true;
}

// Returns null both for a handle that does not resolve and for an object of another kind; the
// second is also recorded as a defect against `call`.
std::shared_ptr<MsgQueueObject> ResolveQueue(Handset& handset, HANDLE handle, const char* call) {
  auto object = handset.kernel().Resolve(handle, call);
  if (!object) return nullptr;
  if (object->kind != ObjectKind::MsgQueue) {
    handset.Defect("handle h" + std::to_string(HandleValue(handle)) + " is a " +
                       KindName(object->kind) + ", not a message queue",
                   call);
    return nullptr;
  }
  // The cast itself checks nothing and relies on the kind test above.
  return std::static_pointer_cast<MsgQueueObject>(object);
}

}  // namespace sim

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::TextArg;

namespace {
// A flag outside this set makes CreateMsgQueue fail instead of being ignored.
constexpr DWORD kKnownQueueFlags = MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN;
}  // namespace

HANDLE CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options) {
  const sim::CallTexts strings{name};
  Call c(sim::call::CreateMsgQueue,
         sim::Args{TextArg(name),
                   options ? sim::TraceArg::Object({{"dwSize", options->dwSize},
                                                    {"dwFlags", options->dwFlags},
                                                    {"dwMaxMessages", options->dwMaxMessages},
                                                    {"cbMaxMessage", options->cbMaxMessage},
                                                    {"bReadAccess", options->bReadAccess}})
                           : sim::TraceArg(nullptr)},
         strings);
  if (c.Failing()) return c.Fail<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  if (!options) return c.Fail<HANDLE>(nullptr, ERROR_INVALID_PARAMETER, nullptr);
  if (options->dwSize != sizeof(MSGQUEUEOPTIONS)) {
    c.handset().Defect("MSGQUEUEOPTIONS with dwSize " + std::to_string(options->dwSize) + ", not " +
                           std::to_string(sizeof(MSGQUEUEOPTIONS)),
                       c.name());
    return c.Fail<HANDLE>(nullptr, ERROR_INVALID_PARAMETER, nullptr);
  }
  // Named queues and write ends are not modelled: only the reading end of a private queue.
  if ((name && *name) || !options->bReadAccess || options->cbMaxMessage == 0 ||
      (options->dwFlags & ~kKnownQueueFlags) != 0) {
    return c.Fail<HANDLE>(nullptr, ERROR_INVALID_PARAMETER, nullptr);
  }
  auto queue = std::make_shared<sim::MsgQueueObject>(options->dwMaxMessages, options->cbMaxMessage);
  queue->owner = sim::Hold(c.owner());
  auto value = c.kernel().AddHandle(c.owner(), queue);
  queue->handle = value;
  return c.Return(sim::MakeHandle(value), HandleArg(sim::MakeHandle(value)));
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeout,
                  DWORD* flags) {
  auto out = [](const void* p) { return sim::PtrArg(p, "out"); };
  Call c(sim::call::ReadMsgQueue, sim::Args{HandleArg(queue), sim::PtrArg(buffer, "buffer"),
                                            bufferSize, out(bytesRead), timeout, out(flags)});
  auto& hs = c.handset();
  auto q = sim::ResolveQueue(hs, queue, c.name());
  if (!q) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  if (!buffer || bufferSize == 0 || !bytesRead || !flags) {
    return c.Fail(FALSE, ERROR_INVALID_PARAMETER, FALSE);
  }
  if (c.Failing()) return c.Fail(FALSE, ERROR_GEN_FAILURE, FALSE);
  const DWORD started = hs.TickCount();
  while (q->records.empty()) {
    DWORD waited = hs.TickCount() - started;
    if (timeout != INFINITE && waited >= timeout) return c.Fail(FALSE, ERROR_TIMEOUT, FALSE);
    DWORD left = timeout == INFINITE ? INFINITE : timeout - waited;
    if (hs.kernel().Wait(c.thread(), {q}, {sim::HandleValue(queue)}, false, left) == WAIT_TIMEOUT) {
      return c.Fail(FALSE, ERROR_TIMEOUT, FALSE);
    }
  }
  // The record is taken even when it does not fit: the reader gets its first bytes.
  sim::MsgQueueObject::Record record = std::move(q->records.front());
  q->records.pop_front();
  auto copied = static_cast<DWORD>(std::min<std::size_t>(record.bytes.size(), bufferSize));
  std::memcpy(buffer, record.bytes.data(), copied);
  *bytesRead = copied;
  *flags = 0;
  const auto& shown = record.shown;
  auto withRecord = [&](sim::TraceArg recordShown) {
    c.AddArgObject({{"bytesRead", copied}, {"flags", 0}, {"record", recordShown}});
  };
  if (!shown.object) {
    c.AddArgObject({{"bytesRead", copied}, {"flags", 0}});
  } else if (!shown.words) {
    withRecord(sim::TraceArg::Object({}));
  } else if (!shown.state) {
    withRecord(sim::TraceArg::Object({{"message", shown.message}, {"flags", shown.flags}}));
  } else {
    withRecord(sim::TraceArg::Object(
        {{"message", shown.message}, {"flags", shown.flags}, {"state", shown.state}}));
  }
  if (copied < record.bytes.size()) return c.Fail(FALSE, ERROR_INSUFFICIENT_BUFFER, FALSE);
  return c.Return(TRUE, TRUE);
}

BOOL CloseMsgQueue(HANDLE queue) {
  Call c(sim::call::CloseMsgQueue, sim::Args{HandleArg(queue)});
  auto& hs = c.handset();
  if (queue != nullptr) {
    // A handle already closed is reported by the close itself; only a live one has a kind.
    auto object = hs.kernel().Resolve(queue, c.name(), false);
    if (object && object->kind != sim::ObjectKind::MsgQueue) {
      // Called for the defect it records; the kind is already known to be wrong.
      sim::ResolveQueue(hs, queue, c.name());
      return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
    }
  }
  // A null handle and one that no longer resolves also come here, and the close decides their
  // result.
  if (!hs.kernel().CloseHandleValue(queue, c.name())) {
    return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  }
  return c.Return(TRUE, TRUE);
}
