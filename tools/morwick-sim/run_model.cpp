/*
 * Turns the flat list of trace lines into facts that can be looked up: who ran on which thread,
 * what a handle is called, and the spans (episodes) during which something held. The constructor
 * does the learning in a fixed order of passes, and later passes read what earlier ones stored,
 * such as thread owners, programs, workers and locks. Facts are mostly kept as positions in the
 * trace, so position decides what came first. Open starts an episode and End closes it; EndAtEnd
 * settles one that nothing closed. The lookups answer something unknown with null, nullopt, false
 * or an empty list.
 */
#include "morwick-sim/run_model.h"

#include <algorithm>
#include <charconv>

#include "morwick-sim/judge/trace_meaning.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace field = meaning::field;

namespace {

namespace call = sim::call;
namespace event = sim::event;
using sim::Json;
using sim::TraceLine;

// A null or a number is simply no match, so callers need not check the type of an argument first.
bool TextIs(const sim::TraceValue& value, std::string_view text) {
  return value.is_string() && value.get<std::string_view>() == text;
}

// The wake request: display and backlight on, the last thing the unlock path asks for.
bool IsWakeRequest(const TraceLine& line) {
  // Both arguments count: a call that names a power state, or passes other flags, is not the wake
  // request.
  return IsCall(line, call::SetSystemPowerState) && Arg(line, 0).is_null() &&
         Unsigned(Arg(line, 1)) == kWakeFlags;
}

// Zero is success for the registry calls this is used on. A call that never returned counts as
// failed.
bool Succeeded(const TraceLine& line) {
  return line.returned && Unsigned(line.ret) == 0u;
}

// A thread event can name the thread it is about in a field; without a number there, the thread
// that wrote the line is taken.
std::uint32_t ThreadField(const TraceLine& line) {
  return static_cast<std::uint32_t>(Unsigned(Field(line, field::kThread)).value_or(line.tid));
}

// Splits at spaces alone: tabs and quotes stay inside a token. The text " /w  500 " gives "/w" and
// "500".
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Trailing spaces bring the scan to the end with nothing collected; start equals i then, and
    // no empty token is added.
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

}  // namespace

// Compares whole tokens, with case, and passes over unknown ones. In "/w /keylock /klforce" the
// "/keylock" is the value of "/w": i moves from 0 past 1 to 2, and of the three tokens only
// "/klforce" sets an option.
ExpectedOptions ExpectedOptionsOf(std::string_view commandLine) {
  ExpectedOptions options;
  const auto tokens = Tokens(commandLine);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "/denwa10key") options.blockKeypadMessages = false;
    if (token == "/keylock" || token == "/klsuspend") options.keyLockSuspend = true;
    if (token == "/klscreenoff") options.keyLockScreenOff = true;
    if (token == "/klforce") options.keyLockForce = true;
    // Their value is the next token, whatever it says.
    if (token == "/w" || token == "/i") ++i;
  }
  // Settled after the loop, so the order of the tokens does not matter: "/klsuspend /klscreenoff"
  // and the reverse both leave keyLockScreenOff false.
  if (options.keyLockSuspend) options.keyLockScreenOff = false;
  return options;
}

std::string_view EpisodeName(EpisodeKind kind) {
  // Without a default label a compiler can warn about a kind that is added to the enum but not
  // named here; the return after the switch covers such a value at run time.
  switch (kind) {
    case EpisodeKind::kInstallation:
      return "installation";
    case EpisodeKind::kResidency:
      return "residency";
    case EpisodeKind::kKeyLock:
      return "key lock";
    case EpisodeKind::kOverride:
      return "time-out override";
    case EpisodeKind::kRestore:
      return "time-out restore";
    case EpisodeKind::kWakePass:
      return "wake pass";
    case EpisodeKind::kNetworkWatch:
      return "network watch";
    case EpisodeKind::kRemoval:
      return "removal";
    case EpisodeKind::kClockShown:
      return "clock shown";
    case EpisodeKind::kSuspended:
      return "suspended";
    case EpisodeKind::kMessageBox:
      return "message box";
    case EpisodeKind::kThread:
      return "thread";
  }
  return "episode";
}

// The order of the calls matters. LearnLines fills the indexes the others walk, and LearnProcesses
// the exit lines that EndAtEnd asks for. LearnPrograms finds the workers and locks that
// LearnThreadKinds needs, and the wake passes and network watches are picked by the kinds set
// there. A pass moved ahead of its source would find nothing and report no error.
RunModel::RunModel(const sim::TraceLines& lines) : lines_(lines) {
  LearnLines();
  LearnProcesses();
  LearnHandles();
  LearnThreads();
  LearnPrograms();
  LearnThreadKinds();
  LearnWindowProcedures();
  LearnResidenciesAndRemovals();
  LearnTimeouts();
  LearnWakePasses();
  LearnNetworkWatches();
  LearnDevicePeriods();
  LearnMessageBoxes();
  // The key locks are episodes like the others: one list of what they hold.
  auto& lockEpisodes = episodes_[EpisodeKind::kKeyLock];
  // These are copies of the episode part, made when the passes that change locks_ are done. The
  // unlock line and the workers of a lock stay in locks_ alone.
  for (const KeyLock& lock : locks_) lockEpisodes.push_back(lock);
  // From here on LinesNamed finds nothing, so a new pass that uses it has to run before this.
  linesNamed_.clear();
}

// --- Lines and who ---------------------------------------------------------------------------

void RunModel::LearnLines() {
  returnTimes_.assign(lines_.size(), kNoReturnTime);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const TraceLine line = lines_[i];
    // Thread 0 means no thread: such lines get no thread list and no return time.
    if (line.tid != 0) {
      auto& own = threadLines_[line.tid];
      // The line before of its thread returned when this one began.
      if (!own.empty()) returnTimes_[own.back()] = line.t;
      own.push_back(i);
    }
    processLines_[line.pid].push_back(i);
    linesNamed_[line.name].push_back(i);
    if (IsEvent(line, event::kRunEnd)) endedBy_ = Shown(Field(line, field::kBy));
  }
}

// Builds the processes and the owner of each thread in one walk. It looks at every line, not just
// at the start events, because a process that never started as a program becomes known by whatever
// line names it first.
void RunModel::LearnProcesses() {
  ProcessFacts* last = nullptr;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    // The end of the run gives the handle counts of processes in one object, keyed by the process
    // id as decimal text.
    if (IsEvent(line, event::kRunEnd) && Field(line, field::kOpenHandles).is_object()) {
      for (const auto& [key, count] : Field(line, field::kOpenHandles).items()) {
        std::uint32_t pid = 0;
        auto parsed = std::from_chars(key.data(), key.data() + key.size(), pid);
        // Both tests are needed: from_chars stops at the first character that is no digit without
        // reporting an error, so "12x" would pass as 12 if the end pointer were not compared.
        if (parsed.ec != std::errc() || parsed.ptr != key.data() + key.size()) continue;
        auto it = processes_.find(pid);
        // A process that has already exited keeps the count from its own exit line.
        if (it != processes_.end() && !it->second.exitTime) {
          it->second.openHandles = Unsigned(count);
        }
      }
    }
    // Process 0 is the handset itself and gets no entry. The counts above are read before this
    // test, so they are taken whatever process id their line carries.
    if (line.pid == 0) continue;
    if (IsEvent(line, event::kProcessStart)) {
      ProcessFacts& p = processes_[line.pid];
      p.pid = line.pid;
      p.proc = line.proc;
      p.program = true;
      p.path = Shown(Field(line, field::kPath));
      // A command line that is missing or null becomes an empty text, not the text Shown would
      // make of it.
      p.cmdline =
          Field(line, field::kCmdline).is_string() ? Shown(Field(line, field::kCmdline)) : "";
      continue;
    }
    // Lines of one process mostly come in runs: the last one looked up is kept at hand.
    if (!last || last->pid != line.pid) {
      auto [it, added] = processes_.try_emplace(line.pid);
      last = &it->second;
      if (added) {
        // Lines of a process that never started as a program: the handset's own software,
        // whose threads are its own.
        last->pid = line.pid;
        last->proc = line.proc;
      }
    }
    ProcessFacts& p = *last;
    if (IsEvent(line, event::kThreadStart)) {
      auto tid = ThreadField(line);
      // Overwrites an earlier owner: a thread id that is used again belongs to the newest thread
      // that started with it.
      threadOwner_[tid] = line.pid;
      // The first thread to start is the main one; later starts leave it alone.
      if (!p.mainTid) p.mainTid = tid;
    } else if (IsEvent(line, event::kProcessExit)) {
      p.exitTime = line.t;
      p.exitCode = Unsigned(Field(line, field::kCode));
      p.openHandles = Unsigned(Field(line, field::kOpenHandles));
      processExitLines_[line.pid] = i;
    } else if (!p.program && line.tid != 0) {
      // The first process seen on such a thread keeps it, and a start event's owner is not
      // replaced either. This lets Who and ThreadLabel tell when code of one process runs on a
      // thread of another.
      threadOwner_.try_emplace(line.tid, line.pid);
    }
  }
}

// Gives handles a readable name: the object's name for events and mutexes, the first argument of
// the call for processes. One map serves the whole run, so a handle value that is seen again takes
// the later name.
void RunModel::LearnHandles() {
  for (std::size_t i : LinesNamed({call::CreateEventW, call::CreateMutexW, call::CreateProcessW})) {
    const TraceLine line = lines_[i];
    if (!line.isCall) continue;
    std::optional<sim::TraceValue> name;
    // The name is the fourth argument of CreateEventW but the third of CreateMutexW. Empty names
    // are passed over below, so that HandleName shows the handle itself instead of a blank.
    if (line.name == call::CreateEventW) name = Arg(line, 3);
    if (line.name == call::CreateMutexW) name = Arg(line, 2);
    if (name && name->is_string() && !name->get<std::string_view>().empty() &&
        line.ret.is_string()) {
      handleNames_[line.ret.get<std::string>()] = name->get<std::string>();
    }
    if (line.name == call::CreateProcessW && Truthy(line.ret)) {
      // The process information is shown as an extra argument once the call has filled it.
      for (const auto& arg : line.args) {
        if (arg.is_object() && arg.contains("hProcess") && arg["hProcess"].is_string()) {
          // CreateProcessW returns only success or failure, so the new handle has to come from
          // this object and not from line.ret.
          handleNames_[arg["hProcess"].get<std::string>()] = Shown(Arg(line, 0));
        }
      }
    }
  }
}

// Null for process 0 and for an id that no line carries.
const ProcessFacts* RunModel::Process(std::uint32_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

// Knows just the starts that LearnPrograms took for the program; Process knows other processes
// too. Before that pass has run it gives null for every id.
const ProgramProcess* RunModel::Program(std::uint32_t pid) const {
  auto it = programs_.find(pid);
  return it == programs_.end() ? nullptr : &it->second;
}

const WorkerThread* RunModel::Worker(std::uint32_t tid) const {
  auto it = workers_.find(tid);
  return it == workers_.end() ? nullptr : &it->second;
}

bool RunModel::IsRemover(std::uint32_t pid) const {
  const ProgramProcess* p = Program(pid);
  return p && p->remover;
}

// A call is taken to last until its thread's next line begins. The last line of a thread, or a
// line without one, lasts until the end of the run: at time 100 in a run that ends at 250, the
// answer is 250. The maximum keeps a return from falling before the line's own time.
std::uint64_t RunModel::ReturnTime(std::size_t index) const {
  if (index >= returnTimes_.size()) return EndTime();
  const std::uint64_t next = returnTimes_[index];
  return std::max(next == kNoReturnTime ? EndTime() : next, lines_[index].t);
}

// Takes the position of a CreateThread line. There is no answer when LearnThreads matched no start
// with it, or when the line is something else.
std::optional<std::uint32_t> RunModel::StartedThread(std::size_t index) const {
  auto it = startedThreads_.find(index);
  if (it == startedThreads_.end()) return std::nullopt;
  return it->second;
}

// Returns a reference, so an unknown thread needs an empty list that outlives the call. Positions
// are in ascending order, which the binary searches of PreviousOfThread and NextOfThread rely on.
const std::vector<std::size_t>& RunModel::ThreadLines(std::uint32_t tid) const {
  static const std::vector<std::size_t> none;
  auto it = threadLines_.find(tid);
  return it == threadLines_.end() ? none : it->second;
}

// Gives the positions in trace order across the names, as a walk over the whole trace would meet
// them. Each name should be given once: a repeated one would list its lines twice.
std::vector<std::size_t> RunModel::LinesNamed(std::initializer_list<std::string_view> names) const {
  std::vector<std::size_t> named;
  for (std::string_view name : names) {
    auto it = linesNamed_.find(name);
    if (it == linesNamed_.end()) continue;
    // Each name's lines are in order already: merged, not sorted again.
    const auto middle = static_cast<std::ptrdiff_t>(named.size());
    // The join is kept as an offset because the insert may move the vector's storage and make
    // iterators invalid. With {2, 9} collected and {4} added, the list is {2, 9, 4} with the join
    // at 2, and merges to {2, 4, 9}.
    named.insert(named.end(), it->second.begin(), it->second.end());
    std::inplace_merge(named.begin(), named.begin() + middle, named.end());
  }
  return named;
}

// Process 0 is a valid key here: its list holds the handset's own lines.
const std::vector<std::size_t>& RunModel::ProcessLines(std::uint32_t pid) const {
  static const std::vector<std::size_t> none;
  auto it = processLines_.find(pid);
  return it == processLines_.end() ? none : it->second;
}

std::optional<std::size_t> RunModel::PreviousOfThread(std::size_t line) const {
  const auto& own = ThreadLines(lines_[line].tid);
  auto it = std::lower_bound(own.begin(), own.end(), line);
  if (it == own.begin()) return std::nullopt;
  return *std::prev(it);
}

std::optional<std::size_t> RunModel::NextOfThread(std::size_t line) const {
  const auto& own = ThreadLines(lines_[line].tid);
  auto it = std::upper_bound(own.begin(), own.end(), line);
  if (it == own.end()) return std::nullopt;
  return *it;
}

// A thread whose owner is not known counts as not its own.
bool RunModel::OwnThread(std::uint32_t pid, std::uint32_t tid) const {
  auto it = threadOwner_.find(tid);
  return it != threadOwner_.end() && it->second == pid;
}

std::optional<std::uint32_t> RunModel::ThreadOwner(std::uint32_t tid) const {
  auto it = threadOwner_.find(tid);
  if (it == threadOwner_.end()) return std::nullopt;
  return it->second;
}

// When the main thread is not known, mainTid is empty and equals no thread id.
bool RunModel::IsMainThread(std::uint32_t pid, std::uint32_t tid) const {
  const ProcessFacts* p = Process(pid);
  return p && p->mainTid == tid;
}

std::string RunModel::ProcessLabel(std::uint32_t pid) const {
  if (pid == 0) return "handset";
  const ProcessFacts* p = Process(pid);
  return (p ? p->proc : std::string("process")) + "#" + std::to_string(pid);
}

// A thread that belongs to another process gets the owner's name in front: thread 40 of "phone" is
// "phone thread 40" when seen from elsewhere. Without a known owner it is just "thread 40".
std::string RunModel::ThreadLabel(std::uint32_t pid, std::uint32_t tid) const {
  if (IsMainThread(pid, tid)) return "main";
  auto it = threadOwner_.find(tid);
  if (it == threadOwner_.end() || it->second == pid) return "thread " + std::to_string(tid);
  const ProcessFacts* owner = Process(it->second);
  return (owner ? owner->proc + " " : std::string()) + "thread " + std::to_string(tid);
}

// Writes "name#12/main" for a process on its own thread and "name#12 on phone thread 40" for one
// whose code runs on a thread of another process.
std::string RunModel::Who(const TraceLine& line) const {
  if (line.pid == 0) return "handset";
  std::string who = ProcessLabel(line.pid);
  const ProcessFacts* p = Process(line.pid);
  // The handset's own software has one thread that matters: its process says who it is.
  if (line.tid == 0 || (p && !p->program && OwnThread(line.pid, line.tid))) return who;
  auto owner = threadOwner_.find(line.tid);
  // A thread without a known owner is foreign only to a program whose main thread was seen to
  // start: that program's own threads would have had start events as well.
  bool foreign = owner == threadOwner_.end() ? p && p->program && p->mainTid.has_value()
                                             : owner->second != line.pid;
  if (foreign) return who + " on " + ThreadLabel(line.pid, line.tid);
  return who + "/" + ThreadLabel(line.pid, line.tid);
}

std::string RunModel::HandleName(const sim::TraceValue& handle) const {
  if (handle.is_string()) {
    auto it = handleNames_.find(handle.get<std::string>());
    if (it != handleNames_.end()) return it->second;
  }
  return Shown(handle);
}

// The same lookup for a value already turned into JSON, as an episode's info holds them.
std::string RunModel::HandleName(const Json& handle) const {
  if (handle.is_string()) {
    auto it = handleNames_.find(handle.get<std::string>());
    if (it != handleNames_.end()) return it->second;
  }
  return Shown(handle);
}

// --- Episodes: opening and ending --------------------------------------------------------------

Episode& RunModel::Open(EpisodeKind kind, std::size_t line) {
  // The episode belongs to the process and thread that wrote the line; the other overload is for
  // one that belongs to somebody else.
  return Open(kind, line, lines_[line].pid, lines_[line].tid);
}

// The reference points into the list of this kind and lasts until the next Open of the same kind,
// which may move the elements. Passes that keep an episode open across lines therefore hold its
// index, read from the list's size just before this call.
Episode& RunModel::Open(EpisodeKind kind, std::size_t line, std::uint32_t pid, std::uint32_t tid) {
  Episode episode;
  episode.kind = kind;
  episode.pid = pid;
  episode.tid = tid;
  episode.beginLine = line;
  episode.begin = lines_[line].t;
  // Zero length until End or EndAtEnd gives the real end.
  episode.end = episode.begin;
  auto& list = episodes_[kind];
  list.push_back(std::move(episode));
  return list.back();
}

// The maximum keeps an episode from ending before it began when the closing line carries an
// earlier time.
void RunModel::End(Episode& episode, std::size_t line, std::string by) const {
  episode.endLine = line;
  episode.end = std::max(episode.begin, lines_[line].t);
  episode.endedBy = std::move(by);
  episode.finished = true;
}

std::optional<std::size_t> RunModel::ProcessExitLine(std::uint32_t pid) const {
  auto it = processExitLines_.find(pid);
  if (it == processExitLines_.end()) return std::nullopt;
  return it->second;
}

void RunModel::EndAtEnd(Episode& episode, bool atProcessEnd) const {
  auto exit = ProcessExitLine(episode.pid);
  if (atProcessEnd && exit && *exit >= episode.beginLine) {
    End(episode, *exit, "process end");
    return;
  }
  episode.endLine.reset();
  episode.end = std::max(episode.begin, EndTime());
  episode.endedBy = "end of run";
  episode.finished = false;
}

const std::vector<Episode>& RunModel::Episodes(EpisodeKind kind) const {
  static const std::vector<Episode> none;
  auto it = episodes_.find(kind);
  return it == episodes_.end() ? none : it->second;
}

// The result is grouped by kind, not sorted by time. The pointers lead into the model's own lists
// and are good only while those stay as they are.
std::vector<const Episode*> RunModel::AllEpisodes() const {
  std::vector<const Episode*> all;
  for (const auto& [kind, list] : episodes_) {
    for (const Episode& episode : list) all.push_back(&episode);
  }
  return all;
}

const KeyLock* RunModel::LockAt(std::uint32_t pid, std::size_t line) const {
  const ProgramProcess* process = Program(pid);
  if (!process) return nullptr;
  // A process's locks follow one another without overlapping: only the last one to begin
  // before the line can hold it.
  const auto& indexes = process->locks;
  auto after = std::partition_point(indexes.begin(), indexes.end(), [&](std::size_t index) {
    return locks_[index].beginLine < line;
  });
  if (after == indexes.begin()) return nullptr;
  const KeyLock& lock = locks_[*std::prev(after)];
  return lock.Contains(line) ? &lock : nullptr;
}

bool RunModel::AnyLockAt(std::size_t line) const {
  return std::any_of(programs_.begin(), programs_.end(),
                     [&](const auto& entry) { return LockAt(entry.first, line) != nullptr; });
}

bool RunModel::FinishingAfterUnlock(std::uint32_t tid, std::size_t line) const {
  const WorkerThread* worker = Worker(tid);
  if (!worker || !worker->lock || worker->kind != "wake watcher") return false;
  const KeyLock& lock = locks_[*worker->lock];
  return lock.unlock && line > *lock.unlock && (!worker->exitLine || line <= *worker->exitLine);
}

// --- Threads -----------------------------------------------------------------------------------

void RunModel::LearnThreads() {
  std::map<std::uint32_t, std::vector<std::size_t>> pendingCreates;  // pid -> CreateThread lines
  std::map<std::uint32_t, std::size_t> openThreads;  // tid -> index in the thread episodes
  auto& threads = episodes_[EpisodeKind::kThread];
  for (std::size_t i : LinesNamed({call::CreateThread, event::kThreadStart, event::kThreadExit})) {
    const auto& line = lines_[i];
    if (IsCall(line, call::CreateThread) && Truthy(line.ret)) {
      pendingCreates[line.pid].push_back(i);
    } else if (IsEvent(line, event::kThreadStart)) {
      auto tid = ThreadField(line);
      auto& pending = pendingCreates[line.pid];
      if (!pending.empty()) {
        startedThreads_[pending.front()] = tid;
        pending.erase(pending.begin());
        announced_.insert(i);
      }
      openThreads[tid] = threads.size();
      Open(EpisodeKind::kThread, i, line.pid, tid);
    } else if (IsEvent(line, event::kThreadExit)) {
      auto it = openThreads.find(ThreadField(line));
      if (it == openThreads.end()) continue;
      Episode& thread = threads[it->second];
      End(thread, i, "exit code " + Shown(Field(line, field::kCode)));
      thread.info["exitCode"] = Field(line, field::kCode).ToJson();
      // Forgotten here so that the same thread id can open a new episode later.
      openThreads.erase(it);
    }
  }
  for (auto& [tid, index] : openThreads) EndAtEnd(threads[index], true);
}

// --- The program's starts, its key locks and their workers -------------------------------------

void RunModel::LearnPrograms() {
  // One walk in trace order, with at most one open lock for each process. A call line is used by
  // the first branch that fits it, so the order of the branches below is part of the rules.
  std::map<std::uint32_t, std::size_t> openLock;                    // pid -> lock
  std::map<std::uint32_t, std::vector<std::size_t>> pendingCreate;  // creator tid -> lines
  auto endLock = [&](std::uint32_t pid, std::size_t line, const char* by) {
    auto lock = openLock.find(pid);
    // Having no open lock is fine, so callers need not ask first.
    if (lock == openLock.end()) return;
    End(locks_[lock->second], line, by);
    // Once forgotten, the lock gains no further workers, and a second wake request cannot move its
    // end.
    openLock.erase(lock);
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const TraceLine& line = lines_[i];
    if (IsEvent(line, event::kProcessStart)) {
      if (!meaning::IsProgramStart(line)) continue;
      ProgramProcess& p = programs_[line.pid];
      p.pid = line.pid;
      p.startLine = i;
      p.cmdline =
          Field(line, field::kCmdline).is_string() ? Shown(Field(line, field::kCmdline)) : "";
      p.options = ExpectedOptionsOf(p.cmdline);
      continue;
    }
    auto found = programs_.find(line.pid);
    // Lines of processes other than the program's own are of no interest from here on.
    if (found == programs_.end()) continue;
    ProgramProcess& p = found->second;

    if (IsEvent(line, event::kThreadStart)) {
      auto tid = ThreadField(line);
      p.ownTids.insert(tid);
      ownThreads_.insert(ThreadKey(p.pid, tid));
      if (!p.mainTid) {
        p.mainTid = tid;
        continue;
      }
      WorkerThread worker;
      worker.tid = tid;
      worker.pid = p.pid;
      worker.startLine = i;
      if (auto by = Unsigned(Field(line, field::kBy))) {
        // Matched by the creating thread, not merely by the process as in LearnThreads: two
        // threads that create at the same time cannot take each other's workers.
        auto& pending = pendingCreate[static_cast<std::uint32_t>(*by)];
        if (!pending.empty()) {
          worker.createLine = pending.front();
          pending.erase(pending.begin());
          if (auto lock = openLock.find(p.pid);
              lock != openLock.end() && !OwnThread(p, lines_[worker.createLine].tid)) {
            // A worker belongs to the lock only if a thread of another process created it, which
            // is where the lock path runs. One that the main thread starts during a lock stays
            // without.
            worker.lock = lock->second;
            locks_[lock->second].workers.push_back(tid);
          }
        }
      }
      workers_[tid] = worker;
      continue;
    }
    if (IsEvent(line, event::kThreadExit)) {
      if (auto it = workers_.find(ThreadField(line)); it != workers_.end()) {
        it->second.exitLine = i;
        it->second.exitCode = Signed(Field(line, field::kCode));
      }
      continue;
    }
    if (IsEvent(line, event::kProcessExit)) {
      p.exitLine = i;
      p.exitCode = Signed(Field(line, field::kCode));
      p.openHandlesAtExit = Signed(Field(line, field::kOpenHandles));
      endLock(p.pid, i, "process end");
      continue;
    }
    if (!line.isCall) continue;

    // The program's code also runs on the phone thread, which it does not own. There own is false,
    // and that tells the lock path from what the main thread does at start and removal.
    const bool own = OwnThread(p, line.tid);
    const bool onMain = p.mainTid && line.tid == *p.mainTid;
    if (line.name == call::CreateEventW && TextIs(Arg(line, 3), kRemoveEventName) && onMain &&
        p.removeHandle.empty() && !p.remover) {
      p.removeHandle = HandleText(line.ret);
      // CreateEventW on a name that exists still gives a handle, with the error "already exists":
      // another instance holds the event, so this one is there to remove it. A failed creation
      // leaves removeHandle empty and makes no remover.
      p.remover = !p.removeHandle.empty() && line.error == kAlreadyExists;
    } else if (line.name == call::WaitForSingleObject && onMain && !p.remover &&
               !p.removeHandle.empty() && TextIs(Arg(line, 0), p.removeHandle)) {
      // Resident from its first wait on the remove event; removed once a wait on it returns
      // with the event set. A wait after a removal: that removal failed, and the instance is
      // resident again.
      if (p.residencies.empty() || p.residencies.back().removal) p.residencies.push_back({i, {}});
      if (!p.residentFrom) p.residentFrom = i;
      if (line.returned && Unsigned(line.ret) == 0u) {
        p.residencies.back().removal = NextOfThread(i);
        // removalFrom and removalWait keep the first removal; the later ones are found in
        // residencies.
        if (!p.removalFrom) {
          p.removalFrom = p.residencies.back().removal;
          p.removalWait = i;
        }
      }
    } else if (line.name == call::CreateEventW && TextIs(Arg(line, 3), kStopEventName) && !own &&
               !ClosedStraightAfter(lines_, i)) {
      // Only the lock path makes the stop event on the phone thread; removal and the remover
      // open it on their own main thread.
      endLock(p.pid, i, "next lock");
      KeyLock lock;
      lock.kind = EpisodeKind::kKeyLock;
      lock.pid = p.pid;
      lock.tid = line.tid;
      lock.beginLine = i;
      lock.begin = lock.end = line.t;
      lock.stopHandle = HandleText(line.ret);
      // Both indexes are read before the push_back, so they name the entry it adds. Indexes are
      // used because locks_ grows and may move its elements.
      openLock[p.pid] = locks_.size();
      p.locks.push_back(locks_.size());
      locks_.push_back(std::move(lock));
    } else if (IsWakeRequest(line) && !own) {
      // The unlock has to be noted before endLock, which forgets which lock was open. Locks that
      // end in another way keep unlock empty.
      if (auto lock = openLock.find(p.pid); lock != openLock.end()) locks_[lock->second].unlock = i;
      endLock(p.pid, i, "unlock");
    } else if (line.name == call::CreateThread && Truthy(line.ret)) {
      pendingCreate[line.tid].push_back(i);
    } else if (line.name == call::SetWindowLongW && onMain && line.returned) {
      // Before the first wait a successful call is the installation; after a removal began it is a
      // restore. Restores are noted even when they fail, because the test on the last one below
      // looks at its result.
      if (!p.residentFrom) {
        if (Truthy(line.ret)) p.installLine = i;
      } else if (p.removalFrom) {
        p.restoreLines.push_back(i);
      }
    } else if (line.name == call::CloseHandle && onMain && !p.removeHeldUntil &&
               !p.removeHandle.empty() && TextIs(Arg(line, 0), p.removeHandle)) {
      p.removeHeldUntil = i;
    }
    if (onMain && !p.removeHeldUntil && !p.restoreLines.empty() && i > p.restoreLines.back() &&
        Truthy(lines_[p.restoreLines.back()].ret)) {
      // Anything but the close right after a restore that succeeded: a start made now must
      // find the event gone.
      p.removeHeldUntil = p.restoreLines.back();
    }
  }
  // Locks cut off by a process exit were closed in the walk, so those left over reach to the end
  // of the run.
  for (auto& [pid, index] : openLock) EndAtEnd(locks_[index], false);
}

void RunModel::LearnThreadKinds() {
  for (auto& [tid, worker] : workers_) {
    // The first call of the thread decides: the break leaves the loop after it, whether it fitted
    // a kind or not.
    for (std::size_t i : ThreadLines(tid)) {
      const TraceLine& line = lines_[i];
      if (!line.isCall) continue;
      // Other methods compare these texts letter by letter, such as FinishingAfterUnlock,
      // LearnWakePasses and LearnNetworkWatches, so a new wording has to be carried over there.
      if (line.name == call::CreateMsgQueue) worker.kind = "wake watcher";
      if (line.name == call::RasEnumConnections) worker.kind = "dial-up watcher";
      if (line.name == call::CreateFileW) worker.kind = "wireless LAN watcher";
      if (line.name == call::FindWindowW ||
          (line.name == call::CreateEventW && TextIs(Arg(line, 3), kFinderEventName))) {
        worker.kind = "finder";
      }
      break;
    }
    // One that made no call of its own kind (a finder told to stop before it began only exits):
    // what started it tells. The main thread starts finders alone; the lock path closes the
    // wake watcher's handle at once and waits on a network watcher's.
    const ProgramProcess* process = Program(worker.pid);
    if (worker.kind.empty() && process && process->mainTid &&
        lines_[worker.createLine].tid == *process->mainTid) {
      worker.kind = "finder";
    }
    if (worker.kind.empty() && worker.lock) {
      const auto next = NextOfThread(worker.createLine);
      const bool closedAtOnce =
          next && lines_[*next].name == call::CloseHandle &&
          HandleText(Arg(lines_[*next], 0)) == HandleText(lines_[worker.createLine].ret);
      // A plain "watcher" could not be told further. LearnNetworkWatches asks for the two exact
      // kinds and opens no episode for it.
      worker.kind = closedAtOnce ? "wake watcher" : "watcher";
    }
    if (worker.kind.empty()) worker.kind = "thread";
  }
}

// --- Installation, residency, removal ----------------------------------------------------------

void RunModel::LearnWindowProcedures() {
  // An installation is told from a restore by the procedures this process has seen. Say it reads
  // A, then writes B and gets A back: B is new, so an installation opens. When it later writes A,
  // that value is known, and the installation ends.
  std::map<std::uint32_t, std::set<std::string>> seenProcedures;  // pid -> procedures read
  std::map<std::uint32_t, std::size_t> open;  // pid -> index in the installations
  auto& installations = episodes_[EpisodeKind::kInstallation];
  for (std::size_t i : LinesNamed({call::GetWindowLongW, call::SetWindowLongW})) {
    const auto& line = lines_[i];
    if (!line.isCall || !line.returned || Signed(Arg(line, 1)) != kWindowProcIndex) continue;
    if (line.name == call::GetWindowLongW) {
      if (Truthy(line.ret)) seenProcedures[line.pid].insert(Shown(line.ret));
      continue;
    }
    if (line.name != call::SetWindowLongW) continue;
    auto& seen = seenProcedures[line.pid];
    // Has to be asked before the returned procedure is added below, so that the call is judged by
    // what was known when it was made.
    bool restores = seen.count(Shown(Arg(line, 2))) != 0;
    if (restores) restores_.insert(i);
    // A failed call changes nothing on the window, so it opens and ends nothing; as a restore it
    // has been noted all the same.
    if (!Truthy(line.ret)) continue;
    // The call returns the procedure it replaced, so the original becomes known even if it was
    // never read.
    seen.insert(Shown(line.ret));
    auto it = open.find(line.pid);
    if (!restores && it == open.end()) {
      open[line.pid] = installations.size();
      Open(EpisodeKind::kInstallation, i).info["window"] = Arg(line, 0).ToJson();
    } else if (restores && it != open.end()) {
      End(installations[it->second], i, "removal");
      open.erase(it);
    }
  }
  for (auto& [pid, index] : open) EndAtEnd(installations[index], true);
}

void RunModel::LearnResidenciesAndRemovals() {
  for (const auto& [pid, p] : programs_) {
    for (std::size_t k = 0; k < p.residencies.size(); ++k) {
      const auto& r = p.residencies[k];
      // LearnPrograms starts a further residency only after a removal, so a later entry means that
      // the removal failed. With residencies from 20 and 45 and the first removal at 31, the
      // residency spans 20 to 31 and the failed removal 31 to 45.
      const bool stayed = k + 1 < p.residencies.size();
      Episode& residency = Open(EpisodeKind::kResidency, r.from);
      if (r.removal) {
        End(residency, *r.removal, stayed ? "removal failed" : "removal");
      } else {
        // Still waiting: its process ended around it, or the run did.
        EndAtEnd(residency, true);
      }
      if (!r.removal) continue;
      Episode& removal = Open(EpisodeKind::kRemoval, *r.removal);
      if (stayed) {
        End(removal, p.residencies[k + 1].from, "stayed resident");
      } else {
        EndAtEnd(removal, true);
      }
    }
  }
  // The lists were filled process by process; sorting puts them in trace order.
  for (auto kind : {EpisodeKind::kResidency, EpisodeKind::kRemoval}) {
    auto& list = episodes_[kind];
    std::sort(list.begin(), list.end(),
              [](const Episode& a, const Episode& b) { return a.beginLine < b.beginLine; });
  }
}

// --- The suspend time-outs: override and restore -------------------------------------------------

// What the program's code on the phone thread does with the time-outs: the override reads
// the user's values, writes the short ones, pauses and writes the user's back (four writes);
// the restore writes the user's values outside an override and signals the reload.
void RunModel::LearnTimeouts() {
  struct Phone {
    std::optional<std::size_t> override, restore;  // indexes of the open episodes
    int overrideWrites = 0;
  };
  std::map<std::uint32_t, Phone> phones;
  auto& overrides = episodes_[EpisodeKind::kOverride];
  auto& restores = episodes_[EpisodeKind::kRestore];
  // Only these calls open or end an override or a restore.
  for (std::size_t i :
       LinesNamed({call::RegistryGetDWORD, call::RegistrySetDWORD, call::CreateEventW})) {
    const TraceLine& line = lines_[i];
    const ProgramProcess* p = Program(line.pid);
    if (!p || !line.isCall || OwnThread(*p, line.tid)) continue;
    Phone& phone = phones[line.pid];
    if (line.name == call::RegistryGetDWORD && meaning::IsTimeoutsCall(line)) {
      // The first read opens the override, and further reads fall inside it. An open restore is
      // cut here, so one process never has both open.
      if (!phone.override) {
        if (phone.restore) End(restores[*phone.restore], i, "cut by an override");
        phone.restore.reset();
        phone.override = overrides.size();
        phone.overrideWrites = 0;
        Open(EpisodeKind::kOverride, i).info["readsFailed"] = false;
      }
      if (!Succeeded(line)) overrides[*phone.override].info["readsFailed"] = true;
    } else if (line.name == call::RegistrySetDWORD && meaning::IsTimeoutsCall(line)) {
      if (phone.override) {
        // Each successful write counts, and the one that reaches kOverrideWrites is the last of
        // the write-back. A failed write ends the override at once; a write after that, with no
        // read before it, opens a restore.
        ++phone.overrideWrites;
        if (!Succeeded(line)) {
          End(overrides[*phone.override], i, "write failed");
          phone.override.reset();
        } else if (phone.overrideWrites == kOverrideWrites) {
          End(overrides[*phone.override], i, "write-back");
          phone.override.reset();
        }
        continue;
      }
      if (!phone.restore) {
        phone.restore = restores.size();
        Open(EpisodeKind::kRestore, i).info["failed"] = false;
      }
      // Looked up after Open, which may have moved the list's elements.
      Episode& restore = restores[*phone.restore];
      if (!Succeeded(line)) {
        restore.info["failed"] = true;
        End(restore, i, "write failed");
        phone.restore.reset();
        continue;
      }
      // A repeated write of the same time-out replaces the value noted before. A value that is no
      // number is noted as 0.
      restore.info[SameName(Arg(line, 2), kAcValue) ? "ac" : "batt"] =
          Unsigned(Arg(line, 3)).value_or(0);
    } else if (line.name == call::CreateEventW && TextIs(Arg(line, 3), kReloadEventName) &&
               phone.restore) {
      End(restores[*phone.restore], i, "reload signal");
      phone.restore.reset();
    }
  }
  for (auto& [pid, phone] : phones) {
    if (phone.override) EndAtEnd(overrides[*phone.override], true);
    if (phone.restore) EndAtEnd(restores[*phone.restore], true);
  }
}

// --- Wake passes and network watches -------------------------------------------------------------

// A wake pass holds the pass mutex from its creation until the watcher waits again.
void RunModel::LearnWakePasses() {
  for (const auto& [tid, worker] : workers_) {
    if (worker.kind != "wake watcher") continue;
    std::optional<std::size_t> open;  // index of the pass in progress
    auto& passes = episodes_[EpisodeKind::kWakePass];
    for (std::size_t i : ThreadLines(tid)) {
      const TraceLine& line = lines_[i];
      // A pass is skipped only when there is a handle together with "already exists"; a creation
      // that gave no handle still opens one.
      if (IsCall(line, call::CreateMutexW) && TextIs(Arg(line, 2), kWakePassMutexName)) {
        // Another watcher holds the mutex: this one skips its pass.
        if (!HandleText(line.ret).empty() && line.error == kAlreadyExists) continue;
        if (open) continue;
        open = passes.size();
        Open(EpisodeKind::kWakePass, i);
      } else if (open && IsCall(line, call::WaitForMultipleObjects)) {
        // Going back to its wait is the sign that the watcher is done with the pass.
        End(passes[*open], i, "pass done");
        open.reset();
      } else if (open && IsEvent(line, event::kThreadExit)) {
        End(passes[*open], i, "watcher ended");
        open.reset();
      }
    }
    if (open) EndAtEnd(passes[*open], true);
  }
  // Sorted only now: while a watcher's lines are walked, its open pass is held by index, which
  // sorting would upset.
  auto& passes = episodes_[EpisodeKind::kWakePass];
  std::sort(passes.begin(), passes.end(),
            [](const Episode& a, const Episode& b) { return a.beginLine < b.beginLine; });
}

void RunModel::LearnNetworkWatches() {
  for (const auto& [tid, worker] : workers_) {
    if (worker.kind != "dial-up watcher" && worker.kind != "wireless LAN watcher") continue;
    // A watch spans the whole life of its thread, from its start line to its exit, whatever the
    // thread did in between.
    Episode& watch = Open(EpisodeKind::kNetworkWatch, worker.startLine, worker.pid, tid);
    watch.info["watcher"] = worker.kind;
    if (worker.exitLine) {
      End(watch, *worker.exitLine,
          "exit code " + (worker.exitCode ? std::to_string(*worker.exitCode) : "?"));
    } else {
      EndAtEnd(watch, true);
    }
  }
  auto& watches = episodes_[EpisodeKind::kNetworkWatch];
  std::sort(watches.begin(), watches.end(),
            [](const Episode& a, const Episode& b) { return a.beginLine < b.beginLine; });
}

// --- The handset's own: clock, suspended, message boxes -----------------------------------------

void RunModel::LearnDevicePeriods() {
  std::optional<std::size_t> clock, suspend;  // indexes of the episodes still open
  auto& clocks = episodes_[EpisodeKind::kClockShown];
  auto& suspended = episodes_[EpisodeKind::kSuspended];
  for (std::size_t i : LinesNamed({event::kClock, event::kSuspend, event::kResume})) {
    const auto& line = lines_[i];
    if (IsEvent(line, event::kClock)) {
      // A value other than true ends the clock.
      if (Field(line, field::kShown) == true) {
        if (!clock) {
          clock = clocks.size();
          // Opened for process 0, since the period belongs to the handset and not to the process
          // that wrote the line.
          Open(EpisodeKind::kClockShown, i, 0, line.tid);
        }
      } else if (clock) {
        End(clocks[*clock], i, "clock ended");
        clock.reset();
      }
    } else if (IsEvent(line, event::kSuspend)) {
      if (!suspend) {
        suspend = suspended.size();
        Open(EpisodeKind::kSuspended, i, 0, line.tid);
      }
    } else if (IsEvent(line, event::kResume) && suspend) {
      End(suspended[*suspend], i, "resume");
      suspend.reset();
    }
  }
  if (clock) EndAtEnd(clocks[*clock], false);
  if (suspend) EndAtEnd(suspended[*suspend], false);
}

void RunModel::LearnMessageBoxes() {
  const auto named = LinesNamed({event::kMessageBox, event::kMessageBoxClosed});
  // Decided once for the whole trace: if it holds a single close event, boxes are closed by such
  // events alone, and one that gets none stays up to the end of the run.
  bool closedEvents = std::any_of(named.begin(), named.end(), [&](std::size_t i) {
    return IsEvent(lines_[i], event::kMessageBoxClosed);
  });
  auto& boxes = episodes_[EpisodeKind::kMessageBox];
  std::vector<std::size_t> open;
  for (std::size_t i : named) {
    const auto& line = lines_[i];
    if (IsEvent(line, event::kMessageBox)) {
      std::size_t index = boxes.size();
      Episode& box = Open(EpisodeKind::kMessageBox, i);
      for (const char* key : {"text", "caption", "flags", "answer"}) {
        box.info[key] = Field(line, key).ToJson();
      }
      if (closedEvents) {
        open.push_back(index);
      } else if (auto next = line.tid != 0 ? NextOfThread(i) : std::nullopt) {
        // Without close events, the box goes when its thread comes back from MessageBoxW.
        End(box, *next, "answered");
      } else {
        // With no later line on its thread, the box counts as still up when the run ended.
        EndAtEnd(box, false);
      }
    } else if (IsEvent(line, event::kMessageBoxClosed) && !open.empty()) {
      // The box of the same thread, else of the same process, else the oldest one still up.
      auto pick = std::find_if(open.begin(), open.end(), [&](std::size_t b) {
        // With boxes open from threads 7 and 9 of process 3, a close from thread 9 takes the
        // second box. A close from thread 11 of that process takes the first.
        return boxes[b].pid == line.pid && boxes[b].tid == line.tid;
      });
      if (pick == open.end()) {
        pick = std::find_if(open.begin(), open.end(),
                            [&](std::size_t b) { return boxes[b].pid == line.pid; });
      }
      if (pick == open.end()) pick = open.begin();
      End(boxes[*pick], i, "closed");
      // Erasing keeps the rest in order of opening, so the first entry is still the oldest for the
      // next close.
      open.erase(pick);
    }
  }
  for (std::size_t b : open) EndAtEnd(boxes[b], false);
}

}  // namespace morwick::tool
