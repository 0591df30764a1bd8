#pragma once
// What a program hands the platform.
#include "platform/shared/program.h"
