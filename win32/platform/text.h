#pragma once
// The program's text: WCHAR units, literals written TEXT("..."), owned text in a WString.
// Here WCHAR is wchar_t and TEXT comes from the SDK (L"..." with UNICODE defined).
#include <string>

#include "platform/types.h"

using WString = std::basic_string<WCHAR>;
static_assert(sizeof(TEXT("x")[0]) == sizeof(WCHAR));
