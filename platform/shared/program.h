#pragma once
// What a program hands the platform: its entry point and its process-wide records. Both
// platform header sets take it from here.
#include "platform/types.h"

using ProgramEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                             int showCommand);

struct ProgramImage {
  ProgramEntry entry;
  void* (*createRecords)();
  void (*destroyRecords)(void* records);
};

// The records of the process whose code is running now, on whichever thread. On the handset
// they are statics (on Windows, of win32/entry.cpp); the simulator gives every process start
// its own.
void* CurrentProcessRecords();
