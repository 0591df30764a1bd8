#pragma once
// What a program hands the platform: its entry point and its process-wide records.
// On the handset the records are statics; the simulator gives every process start its own.
#include "platform/types.h"

using ProgramEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                             int showCommand);

struct ProgramImage {
  ProgramEntry entry;
  void* (*createRecords)();
  void (*destroyRecords)(void* records);
};

// The records of the process whose code is running now, on whichever thread.
void* CurrentProcessRecords();
