#pragma once
// The handlers of the main window's events (created, resized, a drop, a
// click and a double-click on the list, the watch's tick), and the listing
// they share with the list's commands.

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

// Why the current path is listed: a file dropped or chosen (its error box is
// shown), F5 (the same), or the watch saw the listed file change (no box:
// nobody asked). Listing the file shown already keeps the selected row, by
// its name.
enum class ListingCause { kChosen, kReload, kFileChanged };

// Lists the current path into the list with the window's choice of argument counts;
// the status bar tells the outcome before any error box shows.
void ListCurrentFile(MainWindow& main, ListingCause cause = ListingCause::kChosen);

// The watch's tick: lists the shown file again once a change has held still.
void OnWatchTimer(MainWindow& main);

// The window's precise analysis, made at its first use.
PreciseArgEstimator& PreciseAnalysisOf(MainWindow& main);

}  // namespace kestrivo
