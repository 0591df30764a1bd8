#pragma once
// What a program hands the platform: its entry point and its process-wide records. On Windows
// the records are statics of the entry file (win32/entry.cpp).
#include "platform/types.h"

using ProgramEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine,
                             int showCommand);

struct ProgramImage {
  ProgramEntry entry;
  void* (*createRecords)();
  void (*destroyRecords)(void* records);
};

// The records of this process.
void* CurrentProcessRecords();
