#pragma once
// Helpers for tests that drive the real main window inside the test process:
// message pumping, a data object for drops, a watcher that deals with modal
// dialogs from a timer, and readers for the controls' state.

#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kestrivo::test {

// "Z:\usr\lib\..." for a path of the machine Wine runs on.
std::string WindowsPathOf(const std::string& unixPath);
// A real PE32 DLL with 124 named exports (MinGW's libgcc_s_dw2-1.dll).
std::string TestDllPath();
constexpr int kTestDllNamedExports = 124;

// Handles the messages of this thread for `milliseconds`; swallows the quit
// request that closing the window posts.
void PumpMessages(int milliseconds);
// Pumps until `done` or the time is up; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int milliseconds);

// A data object that offers either CF_HDROP with `paths` (UTF-8) or, with
// `asText`, CF_UNICODETEXT only. Created with one reference; `*destroyed` (if
// given) turns true when the last reference is released.
IDataObject* NewFileDataObject(const std::vector<std::string>& paths, bool asText = false, bool* destroyed = nullptr);

// Drags `paths` over the main window and drops them through its drop target,
// as OLE would: DragEnter, DragOver, Drop; then lets the window's message loop
// handle what the drop posted. Returns the effect Drop reported.
DWORD DropFiles(const std::vector<std::string>& paths, DWORD keyState = 0,
                DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);

// A modal dialog (#32770) seen by the watcher.
struct SeenDialog {
  std::string caption;
  std::string text;      // a message box's text
  std::string fileName;  // an open dialog's file-name box as it opened
};

// While a DialogWatch lives, a timer finds every new dialog of this thread,
// records it, and hands it to `act`.
class DialogWatch {
 public:
  explicit DialogWatch(std::function<void(HWND dialog)> act);
  ~DialogWatch();
  const std::vector<SeenDialog>& Seen() const;
};

// Actions for DialogWatch.
void PressOk(HWND dialog);
void PressCancel(HWND dialog);
// Presses Enter in the dialog (keyboard input to its focused control).
void PressEnter(HWND dialog);
// Whether a dialog (#32770) of this thread is on screen.
bool DialogOpen();
// Types `path` (UTF-8) into an open dialog's file-name box and accepts it.
std::function<void(HWND)> ChooseFile(const std::string& path);

// A popup menu seen by a MenuWatch: its items' texts (a separator reads ""),
// and which are checked or grayed.
struct SeenMenu {
  std::vector<std::string> texts;
  std::vector<bool> checked, grayed;
};

// While a MenuWatch lives, a timer finds every popup menu this thread shows,
// records it, and hands its window to `act`, which must end the menu.
class MenuWatch {
 public:
  explicit MenuWatch(std::function<void(HWND menu)> act);
  ~MenuWatch();
  const std::vector<SeenMenu>& Seen() const;
};

// Actions for MenuWatch: choose the item whose mnemonic is `letter` (as
// typing it does), or close the menu choosing nothing.
std::function<void(HWND)> ChooseMenuItem(char letter);
void CloseMenu(HWND menu);

// Real keyboard and mouse input (SendInput), as a user gives it: the main
// window is made the foreground window and the list gets the focus first.
// PressKeys holds the keys down in order and lets them go in reverse (a chord
// such as Ctrl+C); TypeLetters types a-z one after another.
void PressKeys(std::initializer_list<WORD> keys);
void TypeLetters(const std::string& letters);

// The main window of this thread (the one under test), null when there is none,
// and its parts.
HWND TestedWindow();
HWND StatusBar();
HWND ExportsList();
IDropTarget* MainDropTarget();
int SelectedRow();
std::string DialogFileName();
// The tested window's current path: the file last dropped or chosen.
std::string CurrentPath();

// State of the controls, as UTF-8.
std::string WindowCaption(HWND window);
std::string StatusText(int part);
int ListItemCount();
std::string ListCellText(int row, int column);
std::string CurrentDirectory();

// Clipboard contents: CF_TEXT as bytes, CF_UNICODETEXT as UTF-8; "" when absent.
std::string ClipboardAnsiText();
std::string ClipboardUnicodeText();
void PutClipboardMarker(const std::string& ascii);

// A folder under the temp folder (UTF-8), made fresh; `name` may be non-ASCII.
std::string FreshTempFolder(const std::string& name);
bool CopyFileUtf8(const std::string& from, const std::string& to);
bool WriteFileUtf8(const std::string& path, const std::vector<uint8_t>& bytes);

// Work and time. Tests check the work the engine did (image/work_counts.h)
// and compare a time only with a calibration measured in the same run: a
// machine that is slow or busy with other work slows both alike.
// This thread's processor time, in ms.
double ThreadCpuMilliseconds();
// The calibration for a drop's listing: this thread's processor time for the
// engine alone to list the file at `path` (UTF-8) with the quick estimate into
// a view that keeps nothing, the fastest of `tries`.
double EngineListingCpuMilliseconds(const std::string& path, int tries);
// The calibration for moves of the selection: the wall time of `rounds` rounds
// of four key moves (Down, End, Up, Home), each drawn, with the exports list
// set to ten rows; the list is then set to `rowsAfter` rows.
double TenRowMovesMilliseconds(int rounds, int rowsAfter);
// The wall time of `move`, the fastest of three tries with `undo` between
// them: a passing spell of load elsewhere may hold one up.
double FastestMoveMilliseconds(const std::function<void()>& move, const std::function<void()>& undo);

// Each test gets a freshly created main window, shown and idle; it is
// destroyed afterwards if the test did not close it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  HWND window_ = nullptr;
};

}  // namespace kestrivo::test
