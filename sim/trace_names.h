#pragma once
// The names the trace is written with: every event the handset records and every platform call,
// spelled once here for the code that records them and for the tool that reads them back.

namespace sim {

namespace event {

// a program started: path, cmdline
inline constexpr char kProcessStart[] = "process-start";
// code, openHandles
inline constexpr char kProcessExit[] = "process-exit";
// thread, by (the thread that made it)
inline constexpr char kThreadStart[] = "thread-start";
// thread, code
inline constexpr char kThreadExit[] = "thread-exit";
// a process's end closed handles another process's code made there: handles, by
inline constexpr char kHandlesClosed[] = "handles-closed";
// the strict platform found a mistake of the program: what, call
inline constexpr char kDefect[] = "defect";
// by ("end step", "quiet", "limit"), openHandles
inline constexpr char kRunEnd[] = "run-end";
// the run was stopped with things still to happen, this long after its last step: afterMs
inline constexpr char kRunLimit[] = "run-limit";
// a scenario step: line, text
inline constexpr char kStep[] = "step";
// step, reason
inline constexpr char kStepIgnored[] = "step-ignored";
// text, caption, flags, answer
inline constexpr char kMessageBox[] = "message-box";
// answer
inline constexpr char kMessageBoxClosed[] = "message-box-closed";
// the clock application shown or gone: shown, code
inline constexpr char kClock[] = "clock";
inline constexpr char kSuspend[] = "suspend";
inline constexpr char kResume[] = "resume";
// flags, state
inline constexpr char kPower[] = "power";
// the power manager read the suspend time-outs: ac, batt, ...
inline constexpr char kTimeoutsLoaded[] = "timeouts-loaded";
// a message on its way to the phone window: window, msg, wParam, lParam
inline constexpr char kPhonePost[] = "phone-post";
// the phone application's own procedure received one
inline constexpr char kPhoneMessage[] = "phone-message";
// the phone window's delivery of one, whole
inline constexpr char kPhoneDispatch[] = "phone-dispatch";
// locked
inline constexpr char kKeyLock[] = "key-lock";
// open, class
inline constexpr char kWindow[] = "window";
// led, state
inline constexpr char kLed[] = "led";
// up, connection
inline constexpr char kDialup[] = "dialup";
// connection
inline constexpr char kDialupHangUp[] = "dialup-hangup";
// link, ...
inline constexpr char kTraffic[] = "traffic";
// on, cause
inline constexpr char kWlanRadio[] = "wlan-radio";
// on, cause
inline constexpr char kWlanPower[] = "wlan-power";
inline constexpr char kQueueFull[] = "queue-full";
// fault (its name) and what it did: a handset fault that failed no call
inline constexpr char kHandsetFault[] = "handset-fault";
inline constexpr char kQueueOversize[] = "queue-oversize";

}  // namespace event

// A call's name as its line shows it: the platform function's own name.
namespace call {

// platform/file.h
inline constexpr char CreateFileW[] = "CreateFileW";
inline constexpr char ReadFile[] = "ReadFile";
inline constexpr char GetFileSize[] = "GetFileSize";
inline constexpr char DeviceIoControl[] = "DeviceIoControl";
// platform/iphlpapi.h
inline constexpr char GetInterfaceInfo[] = "GetInterfaceInfo";
inline constexpr char GetIfEntry[] = "GetIfEntry";
// platform/kernel.h
inline constexpr char CreateEventW[] = "CreateEventW";
inline constexpr char EventModify[] = "EventModify";
inline constexpr char CloseHandle[] = "CloseHandle";
inline constexpr char GetLastError[] = "GetLastError";
inline constexpr char SetLastError[] = "SetLastError";
inline constexpr char CreateMutexW[] = "CreateMutexW";
inline constexpr char ReleaseMutex[] = "ReleaseMutex";
inline constexpr char CreateThread[] = "CreateThread";
inline constexpr char ExitThread[] = "ExitThread";
inline constexpr char GetExitCodeThread[] = "GetExitCodeThread";
inline constexpr char WaitForSingleObject[] = "WaitForSingleObject";
inline constexpr char WaitForMultipleObjects[] = "WaitForMultipleObjects";
inline constexpr char Sleep[] = "Sleep";
inline constexpr char GetTickCount[] = "GetTickCount";
inline constexpr char CreateProcessW[] = "CreateProcessW";
inline constexpr char TerminateProcess[] = "TerminateProcess";
inline constexpr char GetExitCodeProcess[] = "GetExitCodeProcess";
inline constexpr char GetModuleFileNameW[] = "GetModuleFileNameW";
inline constexpr char LocalAlloc[] = "LocalAlloc";
inline constexpr char LocalFree[] = "LocalFree";
// platform/nled.h
inline constexpr char NLedSetDevice[] = "NLedSetDevice";
// platform/power.h
inline constexpr char SetSystemPowerState[] = "SetSystemPowerState";
inline constexpr char CreateMsgQueue[] = "CreateMsgQueue";
inline constexpr char ReadMsgQueue[] = "ReadMsgQueue";
inline constexpr char CloseMsgQueue[] = "CloseMsgQueue";
inline constexpr char RequestPowerNotifications[] = "RequestPowerNotifications";
inline constexpr char StopPowerNotifications[] = "StopPowerNotifications";
// platform/program.h
inline constexpr char CurrentProcessRecords[] = "CurrentProcessRecords";
// platform/ras.h
inline constexpr char RasEnumConnections[] = "RasEnumConnections";
inline constexpr char RasGetLinkStatistics[] = "RasGetLinkStatistics";
inline constexpr char RasGetConnectStatus[] = "RasGetConnectStatus";
inline constexpr char RasHangUp[] = "RasHangUp";
// platform/registry.h
inline constexpr char RegistryGetDWORD[] = "RegistryGetDWORD";
inline constexpr char RegistrySetDWORD[] = "RegistrySetDWORD";
// platform/window.h
inline constexpr char FindWindowW[] = "FindWindowW";
inline constexpr char GetWindowLongW[] = "GetWindowLongW";
inline constexpr char SetWindowLongW[] = "SetWindowLongW";
inline constexpr char CallWindowProcW[] = "CallWindowProcW";
inline constexpr char MessageBoxW[] = "MessageBoxW";
inline constexpr char RegisterClassW[] = "RegisterClassW";
inline constexpr char CreateWindowExW[] = "CreateWindowExW";
inline constexpr char DestroyWindow[] = "DestroyWindow";
inline constexpr char SendMessageW[] = "SendMessageW";

}  // namespace call

}  // namespace sim
