#pragma once
// The exports list's commands besides a click, which copies a name: its
// context menu (right button, Shift+F10, the menu key), Ctrl+C, find (Ctrl+F,
// F3), copying one row or all rows, saving a .def file, the precise argument
// counts and C++ names undecorated. None of them changes what a click,
// double-click, drop or Esc does.

#include <windows.h>
#include <commdlg.h>

namespace kestrivo {

struct MainWindow;

// Command identifiers of the context menu (WM_COMMAND of the main window).
enum ListCommand : UINT {
  kCommandCopyName = 1001,  // the selected row's name, as a click on it copies it
  kCommandCopyRow,          // the selected row, cells separated by tabs
  kCommandCopyAllRows,      // a header line and every row, tab-separated
  kCommandFind,             // the find dialog
  kCommandSaveDefinition,   // a save dialog, then the .def text of the listed file
  kCommandPreciseCounts,    // checkable: column 2 from the precise analysis
  kCommandShowCxxNames,     // checkable: column 1 shows C++ names undecorated
};

// Shows the context menu at `screen`, or below the selected row when `screen`
// is (-1, -1) (the keyboard asked for it), and runs the command chosen.
void ShowListMenu(MainWindow& main, POINT screen);

// Runs one command of the menu.
void RunListCommand(MainWindow& main, UINT command);

// A key pressed in the list: Ctrl+C copies the name, Ctrl+F opens the find
// dialog, F3 finds the next name the way the dialog goes and Shift+F3 the
// other way, Ctrl+O opens a file as a double-click does, F5 lists the file
// again. False for every other key.
bool OnListKey(MainWindow& main, WORD key);

// The find dialog's message (FINDMSGSTRING): find the next name or forget the dialog.
void OnFindMessage(MainWindow& main, const FINDREPLACEW& request);

// For the message loop: hands `message` to an open find dialog of a main
// window, which needs it for Tab, Enter and Esc. True when the dialog took it.
bool FindDialogMessage(MSG& message);

}  // namespace kestrivo
