/*
 * Steers a run by listed choices and, once Note has been called, records a state key for the
 * choice points it passes. Choose counts positions, takes a listed option when its position comes
 * up and 0 otherwise, then mixes the run's hash with the point's kind, option count and threads.
 * Key brings that hash up to date from the trace lines added since its last call, so each line is
 * hashed once.
 */
#include "morwick-sim/choice_list.h"

#include <algorithm>

#include "sim/seeded_random.h"

namespace morwick::tool {

void ChoiceList::Note(const sim::Trace* trace, StateKey key, std::uint64_t from,
                      std::function<bool(std::uint64_t)> cut,
                      std::function<std::uint64_t()> extra) {
  extra_ = std::move(extra);
  trace_ = trace;
  keyKind_ = key;
  from_ = from;
  cut_ = std::move(cut);
}

std::uint64_t ChoiceList::Key() {
  const sim::TraceLines lines = trace_->Lines();
  for (; hashed_ < lines.size(); ++hashed_) {
    const sim::TraceLine line = lines[hashed_];
    buffer_.clear();
    sim::Trace::AppendJson(buffer_, line);
    const std::uint64_t lineHash = sim::StableHash(buffer_);
    if (keyKind_ == StateKey::kTrace) {
      traceHash_ = sim::Mix64(traceHash_ ^ lineHash);
      continue;
    }
    auto it = std::find_if(threadHashes_.begin(), threadHashes_.end(),
                           [&](const auto& entry) { return entry.first == line.tid; });
    if (it == threadHashes_.end()) {
      // The new thread's hash joins the sum here, so that the subtraction below has a term to take
      // out.
      it = threadHashes_.insert(threadHashes_.end(), {line.tid, sim::Mix64(line.tid + 1)});
      threadSum_ += sim::Mix64(it->second ^ line.tid);
    }
    // A sum of each thread's own key: the same whatever order the threads' lines came in.
    threadSum_ -= sim::Mix64(it->second ^ line.tid);
    it->second = sim::Mix64(it->second ^ lineHash);
    threadSum_ += sim::Mix64(it->second ^ line.tid);
  }
  return keyKind_ == StateKey::kTrace ? traceHash_ : threadSum_;
}

std::size_t ChoiceList::Choose(sim::ChoiceKind kind, std::size_t options,
                               std::span<const DWORD> threads) {
  const std::uint64_t position = position_++;
  std::size_t option = 0;
  // The list has to rise by position: next_ waits for its entry's position and moves on once it is
  // met. With entries at 5 then 3, the one at 3 is never taken.
  if (next_ < choices_.size() && choices_[next_].position == position) {
    option = choices_[next_++].option;
    if (option >= options) {
      ++unusable_;
      option = 0;
    }
  }
  if (trace_ && position >= from_ && !cutAt_) {
    // The state is the run so far and who may run now, in the order the scheduler holds them.
    std::uint64_t key = sim::Mix64(Key() ^ (static_cast<std::uint64_t>(kind) << 32) ^ options);
    for (DWORD thread : threads) key = sim::Mix64(key ^ thread);
    if (extra_) key = sim::Mix64(key ^ extra_());
    if (cut_ && cut_(key)) {
      cutAt_ = position;
    } else {
      points_.push_back(Point{key, static_cast<std::uint32_t>(options), kind});
    }
  }
  return option;
}

}  // namespace morwick::tool
