#include "app/handlers.h"

#include <windows.h>

#include "app/clipboard.h"
#include "app/listing.h"
#include "app/main_window.h"
#include "app/status.h"
#include "app/text.h"
#include "app/ui_texts.h"
#include "image/file_name.h"

namespace kestrivo {
namespace {

// The row whose name is `name`: `row` itself when it still has that name,
// else the first with it; -1 when none has.
int RowNamed(const MainWindow& main, const std::string& name, int row) {
  if (name.empty()) return -1;
  if (row >= 0 && CellText(main, row, 1) == name) return row;
  return main.view.FindExactName(name);
}

}  // namespace

void OnMainWindowCreated(MainWindow& main) {
  // A refused registration only means that drops do nothing.
  RegisterDropTarget(main);
  // The disassembler is linked into the program: there is no module to write.
}

void OnMainWindowResized(MainWindow& main) {
  // The list fills the client area above the status bar, from its place at
  // (-1, 0), whatever the frame and caption take.
  RECT client = {}, bar = {};
  GetClientRect(main.window, &client);
  GetWindowRect(main.statusBar, &bar);
  MapWindowPoints(nullptr, main.window, reinterpret_cast<POINT*>(&bar), 2);
  SetOuterWidth(main.list, client.right + 1);
  SetOuterHeight(main.list, bar.top);
}

void OnFileDropped(MainWindow& main, const std::string& text) {
  main.currentPath = text;
  ShowListedFileName(main, main.currentPath);
  ListCurrentFile(main);
}

PreciseArgEstimator& PreciseAnalysisOf(MainWindow& main) {
  if (!main.precise) main.precise = std::make_unique<PreciseArgEstimator>();
  return *main.precise;
}

void ListCurrentFile(MainWindow& main, ListingCause cause) {
  const std::string path = main.currentPath;
  // Listing the file shown again keeps its selected row, by name.
  const bool again = !path.empty() && path == main.watchedPath;
  const int selected = again ? SelectedRow(main) : -1;
  const std::string selectedName = CellText(main, selected, 1);
  // Taken before the file is read: a change made while it is read is seen
  // at the next tick.
  const FileStamp stamp = StampOf(path);

  const ListingOutcome outcome = ListFile(path, main.view, main.preciseCounts ? &PreciseAnalysisOf(main) : nullptr);
  // After every listing, before an error box, which waits for the user.
  ShowListingOutcome(main, outcome, path);

  // A file is watched from now on (a file watched already also when it is
  // gone: it may come back); a folder, several files or a missing file are
  // not, and the file listed before stays the open dialog's start.
  if (stamp.exists || again) main.watchedPath = path;
  main.listedStamp = stamp;
  main.changedStamp.reset();

  if (const int row = RowNamed(main, selectedName, selected); row >= 0) SelectRow(main, row);
  // The file cannot be opened: the box, unless nobody asked for this listing.
  if (outcome.result == ListingOutcome::kCannotOpen && cause != ListingCause::kFileChanged)
    ShowErrorBox(ui::kCannotReadFile);
}

void OnWatchTimer(MainWindow& main) {
  // Not while a box or a modal dialog is up: the list stays as the user saw it.
  if (main.watchedPath.empty() || main.watchedPath != main.currentPath || !IsWindowEnabled(main.window)) return;
  const FileStamp now = StampOf(main.watchedPath);
  if (now == main.listedStamp) {
    main.changedStamp.reset();
    return;
  }
  if (main.changedStamp != now) {
    main.changedStamp = now;  // still being written, maybe: look again at the next tick
    return;
  }
  ListCurrentFile(main, ListingCause::kFileChanged);
}

void OnExportsListDoubleClicked(MainWindow& main, int, int, int) {
  EndStatusNote(main);
  if (!ShowOpenDialog(main)) return;
  const std::string path = DialogFileName(main);
  OnFileDropped(main, path);
}

void OnExportsListClicked(MainWindow& main) {
  EndStatusNote(main);
  const std::string name = CellText(main, SelectedRow(main), 1);
  if (name.empty()) {
    SetCaption(main, ui::kTitle);
    return;
  }
  // The name is bytes in the ANSI code page; the caption is built in UTF-8.
  SetCaption(main, Utf8FromAnsi(name) + ui::kCopiedSuffix);
  SetClipboardText(name);
}

}  // namespace kestrivo
