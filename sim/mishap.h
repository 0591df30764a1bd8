#pragma once
// A handset fault that failed no call, recorded where it happened: a `handset-fault` event
// naming it, with what it did.
#include "sim/faults.h"
#include "sim/handset.h"
#include "sim/trace_names.h"

namespace sim {

inline void NoteMishap(Handset& handset, Mishap mishap, Json details = Json::object()) {
  details["fault"] = MishapName(mishap);
  handset.Event(event::kHandsetFault, details);
}

}  // namespace sim
