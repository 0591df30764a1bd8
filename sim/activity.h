#pragma once
// What the phone application tells the power manager: the user did something (lock, unlock,
// a keypad key, the power key). The power manager restarts its suspend time-out, and lights a
// dark display.
namespace sim {
class Handset;
void NoteUserActivity(Handset& handset, bool powerKey);
}  // namespace sim
