#include "sim/kernel/call.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Call::Call(const char* name, Json args, std::vector<std::u16string> strings) : name_(name) {
  thread_ = Handset::Current();
  if (!thread_) {
    std::fprintf(stderr, "morwick-sim: %s called outside a simulated thread\n", name);
    std::abort();
  }
  handset_ = thread_->handset;
  handset_->NoteCall(name);
  process_ = handset_->CodeProcess(*thread_);
  if (process_->ended) {
    handset_->Defect("code of ended process " + process_->fileName + " ran", name);
  }
  traced_ = process_->isProgram;
  if (!traced_) return;
  TraceLine line = handset_->Stamp(process_, thread_);
  line.isCall = true;
  line.name = name;
  line.args = args.is_null() ? Json::array() : std::move(args);
  line_ = handset_->trace().Add(std::move(line));
  handset_->SwitchPoint(*thread_);
  failing_ = handset_->faults().ShouldFail(name, strings);
}

Call::~Call() = default;

void Call::AddArgs(Json more) {
  if (!traced_) return;
  auto& line = handset_->trace().At(line_);
  for (auto& value : more) line.args.push_back(std::move(value));
}

void Call::Finish(Json shown, std::optional<DWORD> error) {
  if (!traced_) return;
  auto& line = handset_->trace().At(line_);
  line.ret = std::move(shown);
  line.returned = true;
  if (failing_) line.fields = Json{{"fault", true}};
  if (error) {
    line.error = error;
  } else if (error_) {
    line.error = error_;
  }
}

std::shared_ptr<Object> ResolveAs(Call& call, HANDLE handle, ObjectKind kind) {
  auto object = call.handset().Resolve(handle, call.name());
  if (object && object->kind != kind) {
    call.handset().Defect("handle h" + std::to_string(HandleValue(handle)) + " of a " +
                              KindName(object->kind) + " used as a " + KindName(kind),
                          call.name());
    return nullptr;
  }
  return object;
}

}  // namespace sim
