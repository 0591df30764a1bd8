#pragma once
// Point-to-point message queues: a bounded list of byte records that a reader takes one at a
// time. The reading handle is waitable and signalled while a record waits.
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/handset.h"

namespace sim {

struct MsgQueueObject : Object {
  MsgQueueObject(DWORD messages, DWORD messageBytes)
      : Object(ObjectKind::MsgQueue), maxMessages(messages), maxMessageBytes(messageBytes) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override { return !records.empty(); }

  // What the trace shows of a record when it is read: nothing, or an object of its first two
  // words (when it holds them) and the power state it names (when it does).
  struct Shown {
    bool object = false;
    bool words = false;
    DWORD message = 0;
    DWORD flags = 0;
    const char* state = nullptr;  // a name that lives as long as the program
  };
  struct Record {
    std::vector<std::uint8_t> bytes;
    Shown shown;
  };
  std::deque<Record> records;
  // Records the handset is late with, in order: they reach the queue together.
  std::deque<Record> late;
  const DWORD maxMessages;  // 0: no limit
  const DWORD maxMessageBytes;
  // Who made it, for the timeline's drop reports; the queue may outlast it.
  std::shared_ptr<Process> owner;
  std::uint32_t handle = 0;
};

// Puts a record at the end of the queue as a writer would, and wakes its reader. A record that
// finds the queue full (`queue-full`) or is larger than its messages may be (`queue-oversize`)
// is dropped, and the trace says so. Returns whether it was queued.
bool PostRecord(Handset& handset, MsgQueueObject& queue, std::vector<std::uint8_t> bytes,
                MsgQueueObject::Shown shown);

// The queue behind a handle of the calling process. A handle of another kind is a defect of
// the program; an empty one fails quietly. Null when the handle does not lead to a queue.
std::shared_ptr<MsgQueueObject> ResolveQueue(Handset& handset, HANDLE handle, const char* call);

}  // namespace sim
