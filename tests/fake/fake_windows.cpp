#include "fake/fake_windows.h"
