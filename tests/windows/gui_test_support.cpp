/*
 * Helpers for GUI tests that drive the main window on the test's own thread. They find the window
 * through its attached MainWindow, read its controls, pump messages, and fake drops by handing a
 * built IDataObject to the window's IDropTarget. DialogWatch and MenuWatch put a 50 ms thread
 * timer on a single global state, so one of each can be live at a time. That timer fires only
 * while messages are dispatched, inside PumpUntil or a dialog's or menu's own modal loop.
 * Accessors that go through Main() need a window made first, as MainWindowTest::SetUp does, and
 * abort otherwise.
 */
#include "gui_test_support.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "app/drop_target.h"
#include "argcount/quick/quick_estimate.h"
#include "image/export_listing.h"
#include "app/list_commands.h"
#include "app/main_window.h"
#include "app/window_procedure.h"
#include "app/text.h"

namespace kestrivo::test {
namespace {

constexpr int kFileNameCombo = 0x47C;    // cmb13 of the open dialog
constexpr int kMessageBoxText = 0xFFFF;  // the static text of a message box

// Returns an empty string when the dialog has no control with that id. Message boxes have no
// file-name combo and open dialogs have no 0xFFFF text, so both cases occur.
std::string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return {};
  // The buffer is one character longer than the reported length to leave room for the terminator.
  // It is then cut to the count GetWindowTextW actually copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return Utf8FromWide(text);
}

// A minimal IDataObject that offers either a CF_HDROP file list or the first path as
// CF_UNICODETEXT, in HGLOBAL only. The optional destroyed flag lets a test see when the last
// reference goes.
class FileDataObject : public IDataObject {
 public:
  FileDataObject(std::vector<std::string> paths, bool asText, bool* destroyed)
      : paths_(std::move(paths)), asText_(asText), destroyed_(destroyed) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counter starts at 1 (see references_), so whoever calls new holds the first reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  // The object deletes itself when the count reaches zero. The destructor is private, so Release
  // is the only way the object is destroyed.
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // Each call allocates new memory. With pUnkForRelease null, ReleaseStgMedium frees the HGLOBAL,
  // so the receiver owns it.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->pUnkForRelease = nullptr;
    medium->hGlobal = asText_ ? TextMemory() : DropMemory();
    return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // Exactly one format is offered. A request for the other format, or for a medium without
    // TYMED_HGLOBAL, is refused.
    const CLIPFORMAT offered = asText_ ? CF_UNICODETEXT : CF_HDROP;
    if (!format || format->cfFormat != offered || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    // The out structure is filled (ptd null) even though the call reports E_NOTIMPL.
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  virtual ~FileDataObject() {
    if (destroyed_) *destroyed_ = true;
  }

  // DROPFILES followed by the wide paths, each ended by a NUL, and one more NUL.
  HGLOBAL DropMemory() const {
    // For paths {"a", "bc"} this builds L"a\0bc\0\0", which is 6 wide characters, giving a block
    // of sizeof(DROPFILES) + 12 bytes.
    std::wstring list;
    for (const std::string& path : paths_) list += WideFromUtf8(path) + L'\0';
    list += L'\0';
    const size_t size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    // GMEM_ZEROINIT leaves the drop point and the non-client flag of DROPFILES at zero.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the byte offset from the block's start to the list, which begins right after the
    // header.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return memory;
  }

  HGLOBAL TextMemory() const {
    // An empty path list yields a block holding just the terminator.
    const std::wstring text = WideFromUtf8(paths_.empty() ? std::string() : paths_[0]);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    return memory;
  }

  long references_ = 1;
  std::vector<std::string> paths_;
  bool asText_;
  bool* destroyed_;
};

struct WatchState {
  std::function<void(HWND)> act;
  // These are dialogs already acted on; each one is handled once even though the timer keeps
  // finding it while it stays open.
  std::vector<HWND> handled;
  // Records each new dialog's caption, message text and file-name text, in the order the dialogs
  // were first found.
  std::vector<SeenDialog> seen;
  UINT_PTR timer = 0;
};
WatchState* g_watch = nullptr;

BOOL CALLBACK CollectDialog(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // "#32770" is the system dialog class, which covers both message boxes and the common file
  // dialogs.
  if (IsWindowVisible(window) && std::wcscmp(className, L"#32770") == 0) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  }
  return TRUE;
}

// Runs every 50 ms whenever this thread dispatches messages, including inside a dialog's modal
// loop. That is why it can act on a dialog while the code that opened it is still blocked.
void CALLBACK WatchTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_watch) return;
  std::vector<HWND> dialogs;
  EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&dialogs));
  for (HWND dialog : dialogs) {
    bool known = false;
    for (HWND handled : g_watch->handled) known = known || handled == dialog;
    if (known) continue;
    g_watch->handled.push_back(dialog);
    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(dialog)) + 1, L'\0');
    caption.resize(static_cast<size_t>(GetWindowTextW(dialog, caption.data(), static_cast<int>(caption.size()))));
    // The texts are read before act runs, because act may close or change the dialog.
    g_watch->seen.push_back(
        {Utf8FromWide(caption), ItemText(dialog, kMessageBoxText), ItemText(dialog, kFileNameCombo)});
    g_watch->act(dialog);
  }
}

struct MenuWatchState {
  std::function<void(HWND)> act;
  std::vector<SeenMenu> seen;
  // This is the popup window last handled, so each menu is recorded and acted on once even though
  // the timer keeps finding it.
  HWND shown = nullptr;
  UINT_PTR timer = 0;
};
MenuWatchState* g_menuWatch = nullptr;

BOOL CALLBACK CollectMenu(HWND window, LPARAM found) {
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // "#32768" is the popup menu class. When several are visible the last one enumerated wins.
  if (IsWindowVisible(window) && std::wcscmp(className, L"#32768") == 0) *reinterpret_cast<HWND*>(found) = window;
  return TRUE;
}

void CALLBACK MenuWatchTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (!g_menuWatch) return;
  HWND window = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), CollectMenu, reinterpret_cast<LPARAM>(&window));
  if (!window || window == g_menuWatch->shown) return;
  g_menuWatch->shown = window;
  // MN_GETHMENU asks the popup window for its HMENU so the items can be read by position.
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
  SeenMenu seen;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    seen.texts.push_back(Utf8FromWide(text));
    // The bits are stored as bools, one entry per item position, alongside texts.
    seen.checked.push_back(state & MF_CHECKED);
    seen.grayed.push_back(state & MF_GRAYED);
  }
  g_menuWatch->seen.push_back(seen);
  g_menuWatch->act(window);
}

// SendInput delivers to the foreground window's focused control, so the window is brought forward
// and the list focused first. The 100 ms pump then lets the queued keys be processed.
void SendInputs(std::vector<INPUT>& inputs) {
  HWND window = TestedWindow();
  SetForegroundWindow(window);
  if (MainWindow* main = MainWindowOf(window)) SetFocus(main->list);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  PumpMessages(100);
}

INPUT KeyInput(WORD key, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

// Enumeration stops at the first top-level window of this thread that has MainWindow state
// attached.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
  if (!MainWindowOf(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

MainWindow& Main() {
  MainWindow* main = MainWindowOf(TestedWindow());
  // A test that asks for the window's parts has made one.
  if (!main) std::abort();
  return *main;
}

}  // namespace

// Returns null when no main window exists on this thread.
HWND TestedWindow() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindMainWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND StatusBar() { return Main().statusBar; }
HWND ExportsList() { return Main().list; }
IDropTarget* MainDropTarget() { return Main().dropTarget; }
int SelectedRow() { return kestrivo::SelectedRow(Main()); }
std::string DialogFileName() { return kestrivo::DialogFileName(Main()); }

std::string CurrentPath() { return Main().currentPath; }

// FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds; for example, 25,000,000
// units make 2500 ms. Only CPU time used by this thread is counted, not time spent waiting.
double ThreadCpuMilliseconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto value = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(value(kernel) + value(user)) / 10000.0;
}

namespace {

// Takes the listing's rows and keeps none.
class DiscardingView final : public ExportRows {
 public:
  void Row(const ListedExport&) override {}
};

double Milliseconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Every try builds a new view, state and estimator so no try reuses another's results. The minimum
// over all tries is returned, and zero tries return 1e300.
double EngineListingCpuMilliseconds(const std::string& path, int tries) {
  double fastest = 1e300;
  for (int attempt = 0; attempt < tries; ++attempt) {
    DiscardingView view;
    ImageState state;
    QuickArgEstimator estimator;
    const double start = ThreadCpuMilliseconds();
    ListExports(path, view, state, &estimator);
    fastest = std::min(fastest, ThreadCpuMilliseconds() - start);
  }
  return fastest;
}

// Times rounds of Down, End, Up and Home sent straight to the list, with UpdateWindow after each
// key so painting is included. The item count is set to 10 before timing and to rowsAfter after
// it, and that second change is not timed.
double TenRowMovesMilliseconds(int rounds, int rowsAfter) {
  HWND list = ExportsList();
  SendMessageW(list, LVM_SETITEMCOUNT, 10, 0);
  SetFocus(list);
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const WPARAM key : {VK_DOWN, VK_END, VK_UP, VK_HOME}) {
      // SendMessage runs the list's key handling synchronously, bypassing the input queue. An
      // lParam of 1 is a repeat count of one.
      SendMessageW(list, WM_KEYDOWN, key, 1);
      UpdateWindow(list);
    }
  }
  const double taken = Milliseconds(start);
  SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(rowsAfter), 0);
  return taken;
}

// Takes three timed tries. Before the second and third, undo restores the starting state, untimed,
// so each try begins the same way; the fastest try is returned.
double FastestMoveMilliseconds(const std::function<void()>& move, const std::function<void()>& undo) {
  double fastest = 1e300;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) undo();
    const auto start = std::chrono::steady_clock::now();
    move();
    fastest = std::min(fastest, Milliseconds(start));
  }
  return fastest;
}

void MainWindowTest::SetUp() {
  window_ = CreateMainWindow(GetModuleHandleW(nullptr));
  ASSERT_NE(window_, nullptr);
  // The pump lets the messages queued during creation run before the test begins.
  PumpMessages(50);
}

void MainWindowTest::TearDown() {
  // The window is destroyed only if it still exists, because a test may already have destroyed it.
  if (IsWindow(window_)) DestroyWindow(window_);
  PumpMessages(20);
}

std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string TestDllPath() { return WindowsPathOf("/usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll"); }

void PumpMessages(int milliseconds) {
  PumpUntil([] { return false; }, milliseconds);
}

// Dispatches every queued message, then returns true as soon as done() holds. Once the time is
// used up it returns a last done() check. The unsigned subtraction of tick counts stays correct
// when GetTickCount wraps.
bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is swallowed so that a quit posted when a window is destroyed cannot end a later
      // pump or test.
      if (message.message == WM_QUIT) continue;
      // As the program's own loop does.
      if (FindDialogMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (GetTickCount() - start >= static_cast<DWORD>(milliseconds)) return done();
    // Sleeps up to 10 ms or until new input arrives, so the loop does not spin between checks.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

IDataObject* NewFileDataObject(const std::vector<std::string>& paths, bool asText, bool* destroyed) {
  return new FileDataObject(paths, asText, destroyed);
}

// Replays an OLE drag: DragEnter and DragOver with the left button held, then Drop with only
// keyState. effect is reset to allowed before each call because each call overwrites it. The value
// left by Drop is returned, and with no drop target the result is DROPEFFECT_NONE.
DWORD DropFiles(const std::vector<std::string>& paths, DWORD keyState, DWORD allowed) {
  IDropTarget* target = MainDropTarget();
  if (!target) return DROPEFFECT_NONE;
  IDataObject* data = NewFileDataObject(paths);
  POINTL point = {100, 100};
  DWORD effect = allowed;
  target->DragEnter(data, keyState | MK_LBUTTON, point, &effect);
  effect = allowed;
  target->DragOver(keyState | MK_LBUTTON, point, &effect);
  effect = allowed;
  target->Drop(data, keyState, point, &effect);
  // This gives up the test's reference. The object goes away once the target has released any
  // references it kept.
  data->Release();
  // What the window's message loop does next: the drop's own message.
  MSG message;
  // Only the drop's own message is taken from the queue, so nothing else queued is run out of
  // order.
  while (PeekMessageW(&message, nullptr, kFilesDroppedMessage, kFilesDroppedMessage, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
  return effect;
}

DialogWatch::DialogWatch(std::function<void(HWND)> act) {
  g_watch = new WatchState{std::move(act), {}, {}, 0};
  // A thread timer with no window fires through message dispatch on this thread, so nothing is
  // acted on until messages are pumped.
  g_watch->timer = SetTimer(nullptr, 0, 50, WatchTimer);
}

// The destructor kills the timer before freeing the state, so no tick can reach freed memory.
DialogWatch::~DialogWatch() {
  KillTimer(nullptr, g_watch->timer);
  delete g_watch;
  g_watch = nullptr;
}

// Valid only while this watch is alive, since the vector belongs to the global state.
const std::vector<SeenDialog>& DialogWatch::Seen() const { return g_watch->seen; }

// Posted rather than sent so the dialog handles the command in its own loop after the timer
// callback returns.
void PressOk(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDOK, 0); }

void PressCancel(HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }

MenuWatch::MenuWatch(std::function<void(HWND)> act) {
  g_menuWatch = new MenuWatchState{std::move(act), {}, nullptr, 0};
  g_menuWatch->timer = SetTimer(nullptr, 0, 50, MenuWatchTimer);
}

MenuWatch::~MenuWatch() {
  KillTimer(nullptr, g_menuWatch->timer);
  delete g_menuWatch;
  g_menuWatch = nullptr;
}

const std::vector<SeenMenu>& MenuWatch::Seen() const { return g_menuWatch->seen; }

std::function<void(HWND)> ChooseMenuItem(char letter) {
  // The menu's own loop reads the typed character from the thread's queue.
  return [letter](HWND menu) { PostMessageW(menu, WM_CHAR, static_cast<WPARAM>(letter), 1); };
}

void CloseMenu(HWND) { EndMenu(); }

void PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) inputs.push_back(KeyInput(key, false));
  // Keys go down in order and come up in reverse, so {VK_CONTROL, 'C'} produces Ctrl down, C down,
  // C up, Ctrl up.
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) inputs.push_back(KeyInput(*key, true));
  SendInputs(inputs);
}

void TypeLetters(const std::string& letters) {
  std::vector<INPUT> inputs;
  for (char letter : letters) {
    // Virtual-key codes for letters equal the uppercase ASCII codes, so 'a' is sent as 'A'. Each
    // character is pressed and released on its own.
    const WORD key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(letter)));
    inputs.push_back(KeyInput(key, false));
    inputs.push_back(KeyInput(key, true));
  }
  SendInputs(inputs);
}

void PressEnter(HWND dialog) {
  HWND focus = GetFocus();
  // Enter goes to the focused control when that control is inside the dialog, and to the dialog
  // itself otherwise.
  HWND to = focus && (focus == dialog || IsChild(dialog, focus)) ? focus : dialog;
  PostMessageW(to, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageW(to, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

bool DialogOpen() {
  std::vector<HWND> dialogs;
  EnumThreadWindows(GetCurrentThreadId(), CollectDialog, reinterpret_cast<LPARAM>(&dialogs));
  return !dialogs.empty();
}

std::function<void(HWND)> ChooseFile(const std::string& path) {
  return [path](HWND dialog) {
    // Puts the path into the file-name field, then presses OK as if the user had typed it.
    SetDlgItemTextW(dialog, kFileNameCombo, WideFromUtf8(path).c_str());
    PressOk(dialog);
  };
}

std::string WindowCaption(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8FromWide(text);
}

std::string StatusText(int part) {
  const LRESULT length = SendMessageW(StatusBar(), SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0);
  // The low word of the result is the length; the high word carries the part's drawing type and is
  // dropped.
  std::wstring text(static_cast<size_t>(LOWORD(length)) + 1, L'\0');
  SendMessageW(StatusBar(), SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.data()));
  // The string is cut at the first NUL so the spare terminator slot is not kept.
  text.resize(std::wcslen(text.c_str()));
  return Utf8FromWide(text);
}

int ListItemCount() { return static_cast<int>(SendMessageW(ExportsList(), LVM_GETITEMCOUNT, 0, 0)); }

// Cell text longer than 1023 characters is cut off by the fixed buffer.
std::string ListCellText(int row, int column) {
  wchar_t buffer[1024] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 1024;
  SendMessageW(ExportsList(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return Utf8FromWide(buffer);
}

std::string CurrentDirectory() {
  wchar_t buffer[MAX_PATH * 4] = {};
  GetCurrentDirectoryW(MAX_PATH * 4, buffer);
  return Utf8FromWide(buffer);
}

std::string ClipboardAnsiText() {
  std::string text;
  // The result is empty when the clipboard cannot be opened or holds no CF_TEXT data.
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* bytes = static_cast<const char*>(GlobalLock(data))) {
      text = bytes;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::string ClipboardUnicodeText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return {};
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return Utf8FromWide(text);
}

void PutClipboardMarker(const std::string& ascii) {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  // After SetClipboardData succeeds the system owns this memory, so it is not freed here.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, ascii.size() + 1);
  std::memcpy(GlobalLock(memory), ascii.c_str(), ascii.size() + 1);
  GlobalUnlock(memory);
  SetClipboardData(CF_TEXT, memory);
  CloseClipboard();
}

// Returns the path of the temporary folder with this name, emptied of files. Subfolders and their
// contents are left alone, and CreateDirectoryW simply fails when the folder already exists.
std::string FreshTempFolder(const std::string& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW returns a path ending in a backslash, so the name is appended directly.
  std::wstring folder = std::wstring(temp) + WideFromUtf8(name);
  // Empty it: leftovers of an earlier run must not count.
  std::wstring pattern = folder + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
  return Utf8FromWide(folder);
}

bool CopyFileUtf8(const std::string& from, const std::string& to) {
  return CopyFileW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), FALSE) != 0;
}

bool WriteFileUtf8(const std::string& path, const std::vector<uint8_t>& bytes) {
  // CREATE_ALWAYS replaces any existing file, and a share mode of 0 keeps others out while it is
  // being written.
  HANDLE file =
      CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Success requires both the write call to succeed and every byte to have been written.
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace kestrivo::test
