#pragma once
// The handset's EventModify on desktop Windows, which splits it into SetEvent, ResetEvent and
// PulseEvent. One mapping for the two places that need it: the stand-in DLL exports it to
// Morwick.exe, and the conformance tables call it under Wine. Its includer has <windows.h> and
// the handset's function numbers (EVENT_PULSE, EVENT_RESET, EVENT_SET).
inline BOOL DesktopEventModify(HANDLE event, DWORD function) {
  switch (function) {
    case EVENT_PULSE:
      return PulseEvent(event);
    case EVENT_RESET:
      return ResetEvent(event);
    case EVENT_SET:
      return SetEvent(event);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
