#pragma once
// The top of the program's window: its procedure, which hands each message to
// the handler of its event (handlers.h) or of the list's commands
// (list_commands.h), and the making of the window, which raises its first
// events. The window's record and its operations lie below, in main_window.h.

#include <windows.h>

namespace kestrivo {

// Creates the window and its controls, raises the created, moved and resized
// events, then shows it. Null when the window cannot be created.
HWND CreateMainWindow(HINSTANCE instance);

}  // namespace kestrivo
