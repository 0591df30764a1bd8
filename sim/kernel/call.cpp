/*
 * Opens and decides each platform call. A constructor finds the calling thread, its handset and
 * the process whose code is running; for a program's code it then records the call, offers a
 * thread switch and settles whether the call fails. Calls from other code stop after the first
 * part, so they are neither traced nor failed.
 */
#include "sim/kernel/call.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Call::Call(const char* name, Args args, CallTexts strings) : name_(name) {
  Begin();
  if (!traced_) return;
  line_ = handset_->trace().AddCall(handset_->Stamp(process_, thread_), name, args);
  Recorded(strings);
}

Call::Call(const char* name, const Json& args, CallTexts strings) : name_(name) {
  Begin();
  if (!traced_) return;
  line_ = handset_->trace().AddCall(handset_->Stamp(process_, thread_), name, args);
  Recorded(strings);
}

void Call::Begin() {
  thread_ = Handset::Current();
  if (!thread_) {
    std::fprintf(stderr, "morwick-sim: %s called outside a simulated thread\n", name_);
    std::abort();
  }
  handset_ = thread_->handset;
  handset_->kernel().NoteCall(name_);
  process_ = handset_->kernel().CodeProcess(*thread_);
  if (process_->ended) {
    handset_->Defect("code of ended process " + process_->fileName + " ran", name_);
  }
  traced_ = process_->isProgram;
}

// The call is in the trace: a seeded schedule may switch here, and the fault table decides.
void Call::Recorded(const CallTexts& strings) {
  // The switch comes first, so calls that other threads make meanwhile consult the fault table
  // before this one. A plan is given the table's answer and has the last word.
  handset_->kernel().SwitchPoint(*thread_);
  failing_ = handset_->faults().ShouldFail(name_, strings.view());
  if (FaultPlan* plan = handset_->faultPlan()) failing_ = plan->Decide(name_, failing_);
}

void Call::AddArgs(const Json& more) {
  if (traced_) handset_->trace().AddArgs(line_, more);
}

void Call::AddArgs(Args more) {
  if (traced_) handset_->trace().AddArgs(line_, more);
}

void Call::AddArgObject(Fields fields) {
  if (traced_) handset_->trace().AddArgObject(line_, fields);
}

// Null means the handle did not resolve or names another kind; only the second is reported as a
// defect here.
std::shared_ptr<Object> ResolveAs(Call& call, HANDLE handle, ObjectKind kind) {
  auto object = call.handset().kernel().Resolve(handle, call.name());
  if (object && object->kind != kind) {
    call.handset().Defect("handle h" + std::to_string(HandleValue(handle)) + " of a " +
                              KindName(object->kind) + " used as a " + KindName(kind),
                          call.name());
    return nullptr;
  }
  return object;
}

}  // namespace sim
