#pragma once
// The five event handlers of the main window, in the order they first run, and
// the listing they share with the list's commands.

#include <string>

namespace kestrivo {

struct MainWindow;
class PreciseArgEstimator;

// The window and its controls exist: switch on the drop target.
void OnMainWindowCreated(MainWindow& main);
// The window's size changed (the status bar is already re-docked): the list
// follows it.
void OnMainWindowResized(MainWindow& main);
// Files were dropped; `text` is one full path (UTF-8), or several each
// followed by CR LF.
void OnFileDropped(MainWindow& main, const std::string& text);
// A double-click on the list (not its header): pick a file and list it.
void OnExportsListDoubleClicked(MainWindow& main, int x, int y, int keyState);
// A click in the list's item area: copy the selected row's name.
void OnExportsListClicked(MainWindow& main);

// Lists CurrentPath into the list with the window's choice of argument counts.
void ListCurrentFile(MainWindow& main);

// The window's precise analysis, made at its first use.
PreciseArgEstimator& PreciseAnalysisOf(MainWindow& main);

}  // namespace kestrivo
