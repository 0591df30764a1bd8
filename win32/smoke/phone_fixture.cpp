// The smoke cases' stand-in for the handset's phone application, on desktop Windows under Wine.
//
//   phone_fixture --log FILE [--window-after MS | --no-window] [--answers OK,CANCEL,...]
//       Makes a window with the phone window's class and title (after MS milliseconds) and
//       answers every message box captioned "Morwick": a question with the answers in turn,
//       OK once they run out; a box with only OK with OK.
//       Writes one line to FILE for each thing it sees, and at the end whether its window
//       still has its own procedure. Ends when "phone_fixture --stop" runs.
//   phone_fixture --stop
//   phone_fixture --event-exists NAME     exit code 0 when the named event exists, else 1
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "device/phone_software.h"

namespace {

constexpr wchar_t kStopEventName[] = L"MorwickPhoneFixtureStop";
constexpr wchar_t kCaption[] = L"Morwick";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kMessageTextId = 0xFFFF;
constexpr DWORD kLookEveryMs = 50;

HANDLE logFile = INVALID_HANDLE_VALUE;

// One line of UTF-8, with control characters as \uXXXX so that "\r\n" in a text shows.
void Line(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c < 0x20 || c == L'\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '\n';
  DWORD written = 0;
  WriteFile(logFile, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

LRESULT CALLBACK PhoneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakePhoneWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = PhoneProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = morwick::device::kPhoneWindowClass;
  if (RegisterClassW(&windowClass) == 0) return nullptr;
  return CreateWindowExW(0, morwick::device::kPhoneWindowClass, morwick::device::kPhoneWindowTitle,
                         WS_OVERLAPPEDWINDOW, 0, 0, 240, 320, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

struct Answers {
  std::vector<int> queue;
  std::size_t next = 0;
  std::vector<HWND> answered;
};

// What a message box shows: its buttons and its text. (Its icon is a copy of the system's
// in the showing process, which another process cannot tell apart.)
std::wstring Describe(HWND box) {
  wchar_t text[512] = {};
  GetDlgItemTextW(box, kMessageTextId, text, 512);
  std::wstring buttons = GetDlgItem(box, IDCANCEL) != nullptr ? L"OKCANCEL" : L"OK";
  return buttons + L" " + text;
}

BOOL CALLBACK AnswerBox(HWND window, LPARAM parameter) {
  auto& answers = *reinterpret_cast<Answers*>(parameter);
  wchar_t className[16] = {};
  wchar_t title[32] = {};
  GetClassNameW(window, className, 16);
  GetWindowTextW(window, title, 32);
  if (std::wcscmp(className, kDialogClass) != 0 || std::wcscmp(title, kCaption) != 0) return TRUE;
  for (HWND seen : answers.answered) {
    if (seen == window) return TRUE;
  }
  // A box with only OK takes OK; questions take the answers in turn.
  int answer = IDOK;
  if (GetDlgItem(window, IDCANCEL) != nullptr && answers.next < answers.queue.size()) {
    answer = answers.queue[answers.next++];
  }
  Line(L"box " + Describe(window) + (answer == IDOK ? L" -> OK" : L" -> CANCEL"));
  answers.answered.push_back(window);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
  return TRUE;
}

int RunPhone(const wchar_t* logPath, DWORD windowAfterMs, const wchar_t* answerList) {
  logFile = CreateFileW(logPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (logFile == INVALID_HANDLE_VALUE) return 2;
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
  if (stop == nullptr) return 2;
  Answers answers;
  for (const wchar_t* p = answerList; p != nullptr && *p != 0;) {
    answers.queue.push_back(std::wcsncmp(p, L"CANCEL", 6) == 0 ? IDCANCEL : IDOK);
    p = std::wcschr(p, L',');
    if (p != nullptr) ++p;
  }
  Line(L"fixture ready");
  HWND phone = nullptr;
  const DWORD started = GetTickCount();
  for (;;) {
    if (phone == nullptr && GetTickCount() - started >= windowAfterMs) {
      phone = MakePhoneWindow();
      Line(phone != nullptr ? L"phone window made" : L"phone window failed");
    }
    DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, kLookEveryMs, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EnumWindows(AnswerBox, reinterpret_cast<LPARAM>(&answers));
    if (woke == WAIT_OBJECT_0) break;
  }
  if (phone != nullptr) {
    const bool own =
        GetWindowLongPtrW(phone, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&PhoneProc);
    Line(own ? L"procedure own" : L"procedure replaced");
    DestroyWindow(phone);
  }
  Line(L"fixture stopped");
  CloseHandle(logFile);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--stop") == 0) {
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEventName);
    if (stop == nullptr) return 1;
    SetEvent(stop);
    CloseHandle(stop);
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--event-exists") == 0) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (event == nullptr) return 1;
    CloseHandle(event);
    return 0;
  }
  const wchar_t* logPath = nullptr;
  const wchar_t* answers = nullptr;
  DWORD windowAfterMs = 0;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::wcscmp(argv[i], L"--no-window") == 0) {
      windowAfterMs = INFINITE;
    } else if (hasValue && std::wcscmp(argv[i], L"--log") == 0) {
      logPath = argv[++i];
    } else if (hasValue && std::wcscmp(argv[i], L"--window-after") == 0) {
      windowAfterMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (hasValue && std::wcscmp(argv[i], L"--answers") == 0) {
      answers = argv[++i];
    } else {
      return 2;
    }
  }
  if (logPath == nullptr) return 2;
  return RunPhone(logPath, windowAfterMs, answers);
}
