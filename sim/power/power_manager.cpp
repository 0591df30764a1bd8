// Placeholder power manager: records the request. The full model replaces this file.
#include "platform/power.h"
#include "sim/activity.h"
#include "sim/kernel/call.h"

using sim::Call;
using sim::Json;
using sim::TextArg;

DWORD SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options) {
  Call c("SetSystemPowerState", Json::array({TextArg(stateName), stateFlags, options}));
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}

namespace sim {
void NoteUserActivity(Handset&, bool) {}
}  // namespace sim
