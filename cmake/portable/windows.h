// Stands in front of the system's <windows.h> for the portable libraries: only platform/win32/
// talks to Windows directly; everything else goes through platform/windows.h.
#error "<windows.h> is for platform/win32/ only: use the interface in platform/windows.h"
