#pragma once
#include "platform/program.h"

// What the platform starts as "\Windows\Morwick.exe".
extern const ProgramImage kMorwickImage;
inline constexpr char16_t kMorwickPath[] = u"\\Windows\\Morwick.exe";
