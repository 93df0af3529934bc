#pragma once

// Finds the visible top-level windows of a process on the X display and closes them
// the way a window manager's close button does (WM_DELETE_WINDOW), so the program
// goes through its normal close handling.
namespace X11Windows {

// Number of mapped top-level windows that carry the process id in _NET_WM_PID.
int visibleWindowCount(long pid);

// Sends WM_DELETE_WINDOW to every mapped top-level window of the process.
// Returns the number of windows asked to close (0 without a display).
int closeWindows(long pid);

} // namespace X11Windows
