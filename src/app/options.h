#pragma once
#include "platform/types.h"

namespace morwick::app {

// Fills Options() from the text that follows the program name; null counts as empty.
void ParseCommandLine(LPCWSTR commandLine);

// The number of seconds a "/w" or "/i" value gives, as milliseconds; 0 when it reads as 0.
DWORD SecondsValueToMs(LPCWSTR token, std::size_t length);

}  // namespace morwick::app
