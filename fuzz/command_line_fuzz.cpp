// Any command line through ParseCommandLine, held against a model of the token rules written
// here from the documented behaviour, not from the parser: the options must come out exactly
// as the model says, and whatever the text, the settings stay in their ranges.
//
// Input bytes become UTF-16 units one for one, except that 0xFE takes the next two bytes as
// one unit (high byte first), so that the corpus and the dictionary stay readable text while
// every unit can still be reached. The command line ends at the first NUL unit, as the
// platform's would. The parser's one need of the platform is its process's records, which
// this file hands it itself: no handset is started per input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "records.h"

namespace {

morwick::ProgramRecords* currentRecords = nullptr;

void Check(bool holds) {
  if (!holds) std::abort();
}

std::u16string Decode(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE) {
      if (i + 2 >= size) break;
      text.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
      i += 2;
    } else {
      text.push_back(static_cast<char16_t>(data[i]));
    }
  }
  return text.substr(0, text.find(u'\0'));
}

// --- The model --------------------------------------------------------------------------

struct Model {
  bool blockKeypadMessages = true;
  std::uint32_t findIntervalMs = 2000;
  std::uint32_t findWaitMs = 10000;
  bool keyLockSuspend = false;
  bool keyLockScreenOff = false;
  bool keyLockForce = false;
  bool notifyOnSuccess = false;
  bool notifyOnFailure = false;
  bool wlanReconnect = false;
};

std::vector<std::u16string> Tokens(const std::u16string& text) {
  std::vector<std::u16string> tokens;
  std::u16string current;
  for (char16_t c : text) {
    if (c == u' ') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// Seconds as milliseconds: leading tab, line feed, vertical tab, form feed or carriage
// return skipped, an optional sign, ASCII digits; a negative number or none reads as 0, and
// more than 4294967 seconds is held at 4294967.
std::uint32_t SecondsAsMs(const std::u16string& token) {
  std::size_t i = 0;
  while (i < token.size() && token[i] >= u'\t' && token[i] <= u'\r') ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) negative = token[i++] == u'-';
  while (i < token.size() && token[i] == u'0') ++i;
  std::u16string digits;
  while (i < token.size() && token[i] >= u'0' && token[i] <= u'9') digits.push_back(token[i++]);
  if (negative) return 0;
  if (digits.size() > 7) return 4294967u * 1000u;
  std::uint64_t seconds = 0;
  for (char16_t d : digits) seconds = seconds * 10 + static_cast<std::uint64_t>(d - u'0');
  if (seconds > 4294967u) seconds = 4294967u;
  return static_cast<std::uint32_t>(seconds * 1000u);
}

Model Parse(const std::u16string& text) {
  Model m;
  const std::vector<std::u16string> tokens = Tokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::u16string& t = tokens[i];
    if (t == u"/denwa10key") {
      m.blockKeypadMessages = false;
    } else if (t == u"/keylock" || t == u"/klsuspend") {
      m.keyLockSuspend = true;
    } else if (t == u"/klscreenoff") {
      m.keyLockScreenOff = true;
    } else if (t == u"/klforce") {
      m.keyLockForce = true;
    } else if (t == u"/notify") {
      m.notifyOnSuccess = true;
    } else if (t == u"/notify_fail") {
      m.notifyOnFailure = true;
    } else if (t == u"/wlan_reconnect") {
      m.wlanReconnect = true;
    } else if (t == u"/w" || t == u"/i") {
      const bool last = i + 1 == tokens.size();
      const std::uint32_t ms = last ? 0 : SecondsAsMs(tokens[++i]);
      if (t == u"/w") {
        m.findWaitMs = ms != 0 ? ms : 10000;
      } else {
        m.findIntervalMs = ms != 0 ? ms : 2000;
      }
    }
  }
  if (m.keyLockSuspend) m.keyLockScreenOff = false;
  return m;
}

// --- The parser, on records of its own ---------------------------------------------------

bool IsBoolean(BOOL value) {
  return value == FALSE || value == TRUE;
}

bool ValidTime(DWORD ms) {
  return ms != 0 && ms % 1000 == 0 && ms <= 4294967000u;
}

void CheckSettings(const morwick::Settings& s, const Model& m) {
  for (BOOL flag : {s.blockKeypadMessages, s.keyLockSuspend, s.keyLockScreenOff, s.keyLockForce,
                    s.notifyOnSuccess, s.notifyOnFailure, s.wlanReconnect})
    Check(IsBoolean(flag));
  Check(!(s.keyLockSuspend && s.keyLockScreenOff));
  Check(ValidTime(s.findWaitMs) && ValidTime(s.findIntervalMs));

  Check((s.blockKeypadMessages == TRUE) == m.blockKeypadMessages);
  Check(s.findIntervalMs == m.findIntervalMs);
  Check(s.findWaitMs == m.findWaitMs);
  Check((s.keyLockSuspend == TRUE) == m.keyLockSuspend);
  Check((s.keyLockScreenOff == TRUE) == m.keyLockScreenOff);
  Check((s.keyLockForce == TRUE) == m.keyLockForce);
  Check((s.notifyOnSuccess == TRUE) == m.notifyOnSuccess);
  Check((s.notifyOnFailure == TRUE) == m.notifyOnFailure);
  Check((s.wlanReconnect == TRUE) == m.wlanReconnect);
}

// Fresh records, as a new process start has them.
morwick::Settings ParseOnFreshRecords(LPCWSTR commandLine) {
  auto records = std::make_unique<morwick::ProgramRecords>();
  currentRecords = records.get();
  morwick::app::ParseCommandLine(commandLine);
  currentRecords = nullptr;
  // The parser writes only the settings.
  const morwick::ResidentState fresh;
  Check(records->state.savedAcSuspendTimeout == fresh.savedAcSuspendTimeout);
  Check(records->state.locked == fresh.locked && records->state.stopEvent == fresh.stopEvent);
  return records->settings;
}

}  // namespace

void* CurrentProcessRecords() {
  Check(currentRecords != nullptr);
  return currentRecords;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An absent command line is an empty one.
  CheckSettings(ParseOnFreshRecords(nullptr), Model{});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = Decode(data, size);
  // Exactly as long as the text and its terminator, so that reading past it is caught.
  auto buffer = std::make_unique<WCHAR[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;

  const Model expected = Parse(text);
  const morwick::Settings first = ParseOnFreshRecords(buffer.get());
  CheckSettings(first, expected);
  // No state is kept between starts: a second process start parses the same.
  const morwick::Settings second = ParseOnFreshRecords(buffer.get());
  CheckSettings(second, expected);
  return 0;
}
