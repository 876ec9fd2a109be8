#pragma once
// The one window: caption, frame, status bar, exports list, drop target and
// open dialog, and the operations the handlers use on them. Everything the
// window knows lives in its MainWindow record, made when the window is made
// and kept as its window data until it is gone.

#include <windows.h>
#include <commdlg.h>
#include <ole2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/exports_view_win32.h"
#include "app/open_dialog.h"
#include "argcount/precise/precise_args.h"

namespace kestrivo {

constexpr int kWindowWidth = 507;
constexpr int kWindowHeight = 466;
constexpr int kListWidth = 497;
constexpr int kListHeight = 416;
// The status bar's parts, left to right: two labels with what a listing
// fills in after each, the listed file's format, and the message part (which
// argument counts the list shows, why it is empty, or a passing note).
enum StatusPart : int {
  kStatusFileLabel,
  kStatusFileName,
  kStatusRowsLabel,
  kStatusRows,
  kStatusFormat,
  kStatusMessage,
  kStatusPartCount
};
// Right edges of the status parts.
constexpr int kStatusPartEdges[kStatusPartCount] = {50, 230, 265, 325, 385, 485};

class FileDropTarget;

// What the watch compares of a file: whether it is there (a folder is not), its
// size and when it was last written. Taken without opening the file.
struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  uint64_t written = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

// How often the listed file is looked at, and the timer that does it.
constexpr UINT kWatchMilliseconds = 1000;
constexpr UINT_PTR kWatchTimer = 1;

// The window's own state, created in WM_NCCREATE and stored in GWLP_USERDATA;
// WM_NCDESTROY deletes it.
struct MainWindow {
  HWND window = nullptr;
  HWND statusBar = nullptr;
  HWND list = nullptr;
  HFONT font = nullptr;
  ListViewExports view;  // the rows, and whether names show undecorated
  // The path (UTF-8) of the file last dropped or chosen, exactly as delivered:
  // for several dropped files, every path followed by CR LF. Empty at start.
  std::string currentPath;
  FileDropTarget* dropTarget = nullptr;
  bool dropTargetTried = false;
  OpenDialog dialog;
  // Off while the window and its controls are being built: no event reaches a
  // handler then, not even the size changes that creation causes.
  bool eventsOn = false;
  // Column 2 from the precise analysis (the context menu's checkable item).
  bool preciseCounts = false;
  // The precise analysis, made at its first use and kept: what it learnt of
  // the DLLs a file imports serves the next listing too. .def files use it.
  std::unique_ptr<PreciseArgEstimator> precise;
  // The find dialog while it is open, its request, and the text it asks for,
  // which F3 looks for again after the dialog is closed.
  HWND findDialog = nullptr;
  FINDREPLACEW findRequest = {};
  wchar_t findText[256] = {};
  UINT findMessage = 0;  // FINDMSGSTRING's message number
  // The direction and case the find dialog asked for last: F3 goes that way,
  // Shift+F3 the other.
  bool findDown = true;
  bool findMatchCase = false;

  // The file listed last (a single path that named a file), which the open
  // dialog starts in, and which the watch looks at while it is the current
  // path: its stamp when it was read, and a changed stamp seen at the last
  // tick, which is listed once it has held still for a tick (a linker writes
  // a file in several steps).
  std::string watchedPath;
  FileStamp listedStamp;
  std::optional<FileStamp> changedStamp;

  // The message part (kStatusMessage): the listing's own text, and whether a passing note (a
  // search that found nothing, a saved .def file) shows instead until the
  // next action.
  std::string statusText;
  bool statusNote = false;
};

// The window class of the main window.
inline constexpr const wchar_t* kMainWindowClass = L"KestrivoMainWindow";

// Makes the record of `window` and keeps it as its window data (WM_NCCREATE);
// deletes it again (WM_NCDESTROY).
MainWindow& MakeMainWindowRecord(HWND window);
void DeleteMainWindowRecord(HWND window);

// The program's icon at the size of the system metrics given.
HICON LoadAppIcon(HINSTANCE instance, int widthMetric, int heightMetric);

// Gives the window its font and icons and makes its status bar, exports list
// and drop target; false when a control cannot be made.
bool CreateWindowControls(MainWindow& main, HINSTANCE instance);

// The record of a main window; null for any other window.
MainWindow* MainWindowOf(HWND window);

// --- Operations of the window that the handlers use ---

// Registers the drop target on the window. Only the first call tries; it is
// false when the system refuses, and every later call is false.
bool RegisterDropTarget(MainWindow& main);
bool ShowOpenDialog(MainWindow& main);
// The dialog's remembered file name (UTF-8).
std::string DialogFileName(const MainWindow& main);

// Outer (window-rectangle) sizes, frame and caption included.
int OuterWidth(HWND window);
int OuterHeight(HWND window);
// Set one dimension, keeping the position and the other; clamped to 0..32627.
void SetOuterWidth(HWND window, int width);
void SetOuterHeight(HWND window, int height);

// The first selected row of the exports list, or -1.
int SelectedRow(const MainWindow& main);
// The stored text of a cell; "" for row -1.
std::string CellText(const MainWindow& main, int row, int column);
void SetCaption(const MainWindow& main, const std::string& text);
// Writes `text` (UTF-8) into one part of the status bar.
void SetStatusText(const MainWindow& main, StatusPart part, const std::string& text);
// The program's message box: caption "信息：", the stop icon and OK, owned by
// no window and modal for the whole program, and shown above the main window,
// which is always on top, in the foreground. Returns when it is dismissed.
void ShowErrorBox(const std::string& text);
// Selects `row` alone, gives it the focus and scrolls it into view.
void SelectRow(const MainWindow& main, int row);

}  // namespace kestrivo
