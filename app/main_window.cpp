#include "app/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>

#include "app/drop_target.h"
#include "app/open_dialog.h"
#include "app/text.h"
#include "app/ui_texts.h"
#include "resources/resource_ids.h"

namespace kestrivo {
namespace {

constexpr int kLargestOuterSize = 32627;

// Texts of the status parts at start: the file name and the row count are
// filled by a listing, the message part tells which argument counts the list shows.
const char* const kStatusTexts[kStatusPartCount] = {ui::kFileLabel,  "", ui::kCountLabel, "", ui::kFirstFormat,
                                                    ui::kQuickCounts};

void SetPartText(HWND bar, int part, const std::string& text) {
  const std::wstring wide = WideFromUtf8(text);
  SendMessageW(bar, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(wide.c_str()));
}

constexpr int kColumnWidths[kColumnCount] = {80, 200, 50, 80, 80};

HWND CreateStatusBar(HWND parent, HFONT font, HINSTANCE instance) {
  HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBT_TOOLTIPS, 0, 0, 0, 0, parent,
                             nullptr, instance, nullptr);
  if (!bar) return nullptr;
  // Some comctl32 versions add a size grip under a sizable parent on their own.
  SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) & ~static_cast<LONG_PTR>(SBARS_SIZEGRIP));
  SendMessageW(bar, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(bar, SB_SIMPLE, FALSE, 0);
  int edges[kStatusPartCount];
  std::copy(std::begin(kStatusPartEdges), std::end(kStatusPartEdges), edges);
  SendMessageW(bar, SB_SETPARTS, kStatusPartCount, reinterpret_cast<LPARAM>(edges));
  for (int part = 0; part < kStatusPartCount; ++part) SetPartText(bar, part, kStatusTexts[part]);
  return bar;
}

// The list's selected row, or -1. Wine's list view finds it row by row from the
// top (LVM_GETNEXTITEM), which takes a second at the end of millions of rows;
// the selection mark names it at once whenever it is selected, which in a
// single-selection list is the common case.
int SelectedRowOf(HWND list) {
  if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return -1;
  const LRESULT mark = SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0);
  if (mark >= 0 && SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(mark), LVIS_SELECTED)) {
    return static_cast<int>(mark);
  }
  return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SetRowSelected(HWND list, int row, bool selected) {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED;
  item.state = selected ? LVIS_SELECTED : 0;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

bool IsNavigationKey(WPARAM key) {
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END:
      return true;
    default:
      return false;
  }
}

// Moves of the selection by key, typed letters or mouse, made cheap whatever
// the row count. Wine's list view, when it selects a row of an owner-data
// list, first deselects "all" rows one by one unless none is selected: 0.6 us a
// row, 10 s at 16.7 million rows. So the one selected row is deselected here
// first, and selected again when the message selected nothing else (a key that
// cannot move, letters that match no row). Ctrl and Shift clicks keep their
// own meaning.
LRESULT CALLBACK ExportsListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  const bool moves = (message == WM_KEYDOWN && IsNavigationKey(wParam)) || message == WM_CHAR ||
                     ((message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) && !(wParam & (MK_CONTROL | MK_SHIFT)));
  const int before = moves ? SelectedRowOf(list) : -1;
  if (before < 0) return DefSubclassProc(list, message, wParam, lParam);
  SetRowSelected(list, before, false);
  const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
  const bool keyboard = message == WM_KEYDOWN || message == WM_CHAR;
  if (keyboard && SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
    SetRowSelected(list, before, true);
    SendMessageW(list, LVM_SETSELECTIONMARK, 0, before);
  }
  return result;
}

HWND CreateExportsList(HWND parent, HFONT font, HINSTANCE instance) {
  // No LVS_SHOWSELALWAYS: the selection is kept but not drawn without focus.
  // WS_CLIPSIBLINGS: the list's lower edge lies under the status bar, which is
  // above it and must not be painted over.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                      LVS_NOSORTHEADER | LVS_OWNERDATA;
  HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, style, -1, 0, kListWidth, kListHeight, parent,
                              nullptr, instance, nullptr);
  if (!list) return nullptr;
  SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const DWORD extended = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_SUBITEMIMAGES;
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
  SendMessageW(list, LVM_SETTEXTCOLOR, 0, RGB(0, 0, 0));
  SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
  SendMessageW(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
  SetWindowSubclass(list, ExportsListProc, 0, 0);
  for (int index = 0; index < kColumnCount; ++index) {
    std::wstring header = WideFromUtf8(ui::kColumnHeaders[index]);
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = kColumnWidths[index];
    column.pszText = header.data();
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
  }
  return list;
}

void ClampAndResize(HWND window, int width, int height) {
  width = std::clamp(width, 0, kLargestOuterSize);
  height = std::clamp(height, 0, kLargestOuterSize);
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

MainWindow& MakeMainWindowRecord(HWND window) {
  auto* main = new MainWindow;
  main->window = window;
  main->findMessage = RegisterWindowMessageW(FINDMSGSTRINGW);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
  return *main;
}

void DeleteMainWindowRecord(HWND window) {
  MainWindow* main = MainWindowOf(window);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  delete main;
}

HICON LoadAppIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_KESTRIVO), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

bool CreateWindowControls(MainWindow& main, HINSTANCE instance) {
  main.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  SendMessageW(main.window, WM_SETFONT, reinterpret_cast<WPARAM>(main.font), FALSE);
  SendMessageW(main.window, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadAppIcon(instance, SM_CXICON, SM_CYICON)));
  SendMessageW(main.window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON)));

  main.statusBar = CreateStatusBar(main.window, main.font, instance);
  main.list = CreateExportsList(main.window, main.font, instance);
  if (!main.statusBar || !main.list) return false;
  // Where the two overlap, the status bar is seen.
  SetWindowPos(main.statusBar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(main.statusBar, WM_SIZE, 0, 0);
  main.view.Attach(main.list);
  main.dropTarget = new FileDropTarget(main.window);
  return true;
}

MainWindow* MainWindowOf(HWND window) {
  if (!window) return nullptr;
  wchar_t className[32] = {};
  if (!GetClassNameW(window, className, 32) || std::wcscmp(className, kMainWindowClass) != 0) return nullptr;
  return reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

bool RegisterDropTarget(MainWindow& main) {
  if (main.dropTargetTried || !main.dropTarget) return false;
  main.dropTargetTried = true;
  return RegisterDragDrop(main.window, main.dropTarget) == S_OK;
}

bool ShowOpenDialog(MainWindow& main) {
  // It starts at the file listed last, in its folder; before any, at the
  // file it was last given.
  const std::wstring startAt = WideFromUtf8(main.watchedPath);
  return ShowOpenDialog(main.dialog, main.window, startAt.empty() ? main.dialog.fileName : startAt);
}

std::string DialogFileName(const MainWindow& main) { return Utf8FromWide(main.dialog.fileName); }

int OuterWidth(HWND window) {
  RECT outer = {};
  GetWindowRect(window, &outer);
  return outer.right - outer.left;
}

int OuterHeight(HWND window) {
  RECT outer = {};
  GetWindowRect(window, &outer);
  return outer.bottom - outer.top;
}

void SetOuterWidth(HWND window, int width) { ClampAndResize(window, width, OuterHeight(window)); }

void SetOuterHeight(HWND window, int height) { ClampAndResize(window, OuterWidth(window), height); }

int SelectedRow(const MainWindow& main) { return SelectedRowOf(main.list); }

std::string CellText(const MainWindow& main, int row, int column) { return std::string(main.view.Cell(row, column)); }

void SetStatusText(const MainWindow& main, StatusPart part, const std::string& text) {
  if (main.statusBar) SetPartText(main.statusBar, part, text);
}

void SetCaption(const MainWindow& main, const std::string& text) {
  SetWindowTextW(main.window, WideFromUtf8(text).c_str());
}

void SelectRow(const MainWindow& main, int row) {
  LVITEMW item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  const int previous = SelectedRow(main);
  if (previous >= 0 && previous != row) {
    SendMessageW(main.list, LVM_SETITEMSTATE, static_cast<WPARAM>(previous), reinterpret_cast<LPARAM>(&item));
  }
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(main.list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  SendMessageW(main.list, LVM_SETSELECTIONMARK, 0, row);
  SendMessageW(main.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

namespace {

// Raises the error box of this thread once it is up. Through a thread timer:
// it runs inside the box's own message loop.
void CALLBACK RaiseErrorBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = GetActiveWindow();
  wchar_t className[16] = {};
  if (!box || !GetClassNameW(box, className, 16) || std::wcscmp(className, L"#32770") != 0) return;
  KillTimer(nullptr, timer);
  SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(box);
}

}  // namespace

void ShowErrorBox(const std::string& text) {
  // MB_TASKMODAL disables every window of the program while the box is up
  // (the drop target then refuses drops); MB_TOPMOST and MB_SETFOREGROUND ask
  // for the box above other windows, in the foreground. A window manager may
  // still put a new window below the focused one of its layer, where the
  // always-on-top window would hide it: once up, the box is raised again.
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, RaiseErrorBox);
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(ui::kErrorBoxCaption).c_str(),
              MB_ICONERROR | MB_OK | MB_TASKMODAL | MB_TOPMOST | MB_SETFOREGROUND);
  KillTimer(nullptr, timer);
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return stamp;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return stamp;
  stamp.exists = true;
  stamp.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  stamp.written = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

}  // namespace kestrivo
