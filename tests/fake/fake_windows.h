// An in-memory Windows for unit tests (under construction).
#pragma once

#include "platform/windows.h"
