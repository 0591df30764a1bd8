#pragma once
// The program's text: WCHAR units, literals written TEXT("..."), owned text in a WString.
// WCHAR is char16_t here and wchar_t on Windows, where the SDK defines TEXT itself.
#include <string>

#include "platform/types.h"

#define TEXT(text) u##text

using WString = std::basic_string<WCHAR>;
