#pragma once
#include "platform/program.h"

namespace morwick::app {

// What the platform starts as "\Windows\Morwick.exe".
extern const ProgramImage kMorwickImage;
inline constexpr WCHAR kMorwickPath[] = TEXT("\\Windows\\Morwick.exe");

}  // namespace morwick::app
