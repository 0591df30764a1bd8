#pragma once
// Execution contexts: every simulated thread runs on a small stack of its own, and the one host
// thread that drives a handset switches between them (Boost.Context fibers). Nothing of the
// host's scheduler takes part: a switch is a few register moves, a new thread is a stack from a
// pool. AddressSanitizer and ThreadSanitizer hear of every switch, so that they still know which
// stack runs and order what one context did before another.
#include <cstddef>
#include <functional>
#include <memory>

namespace sim {

class Context {
 public:
  // The context of the host thread itself: what runs before the first switch.
  Context();
  // A context that runs `body` on a pooled stack when first switched to. `body` returns the
  // context to leave for at its end; it never comes back, and its stack returns to the pool.
  explicit Context(std::function<Context*()> body);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Leaves `from`, the context running now, for `to`; returns once a switch comes back to `from`.
  static void Switch(Context& from, Context& to);

  // Bytes of one pooled stack (more under the sanitizers, whose frames are larger).
  static std::size_t StackBytes();

  struct State;  // the fiber and what the sanitizers keep for it
  static State* StateOf(Context& context) { return context.state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sim
