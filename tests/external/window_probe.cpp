// Looks at the running Kestrivo window from another process, as a user's tool would.
//
//   window_probe find  [timeout_ms]          waits for the window; prints "list-center X Y"
//                                            (screen point in the middle of the exports list)
//   window_probe rows  COUNT [timeout_ms]    waits until the list holds COUNT rows
//   window_probe close [timeout_ms]          sends WM_CLOSE and waits for the process to end;
//                                            succeeds when its exit code is 0
//   window_probe box   [timeout_ms]          waits for a message box of the Kestrivo process;
//                                            prints "box X Y" (screen point of its middle)
//   window_probe nobox [timeout_ms]          waits until no message box of it is left
//   window_probe menu  [timeout_ms]          waits for a popup menu of the Kestrivo process
//   window_probe boxes                       prints how many message boxes it shows
//   window_probe status PART                 prints the text of a status bar part (UTF-8)
//   window_probe cell ROW COLUMN             prints the text of a list cell (UTF-8)
//   window_probe selected                    prints "selected ROW" (-1: none) and whether the
//                                            list draws its selection without the focus
//   window_probe topmost                     prints "topmost 1" when the window is always on top
//   window_probe clipboard                   prints the clipboard's Unicode text (UTF-8)
//   window_probe copy FROM TO | delete PATH  replaces or deletes a file, as another program does
//   window_probe hold PATH MS                keeps PATH open for MS ms, shared with nobody
//   window_probe managed on|off              lets a window manager manage kestrivo.exe's
//                                            windows (Wine's per-program setting), or not
//   window_probe fixture KIND PATH           writes a small DLL: names (names to find and
//                                            to escape), cut (cut short before its export
//                                            table), count (a name count beyond the file)
//
// Messages without pointers cross the process boundary as they are (LVM_GETITEMCOUNT,
// WM_CLOSE); texts are read as a screen reader reads them, through a buffer made in the
// other process. Exit code 0 on success, 1 on failure.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pe_fixture.h"

namespace {

struct Found {
  HWND window = nullptr;
  HWND list = nullptr;
};

BOOL CALLBACK CheckTopLevel(HWND window, LPARAM param) {
  char className[64] = {};
  char caption[64] = {};
  GetClassNameA(window, className, sizeof className);
  GetWindowTextA(window, caption, sizeof caption);
  // The caption is "Kestrivo" at start and changes after a click; the class stays.
  const bool named = std::strncmp(className, "Kestrivo", 8) == 0 || std::strcmp(caption, "Kestrivo") == 0;
  if (!named || !IsWindowVisible(window)) return TRUE;
  HWND list = FindWindowExA(window, nullptr, WC_LISTVIEWA, nullptr);
  if (!list) return TRUE;
  auto* found = reinterpret_cast<Found*>(param);
  found->window = window;
  found->list = list;
  return FALSE;
}

Found FindKestrivo() {
  Found found;
  EnumWindows(CheckTopLevel, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Polls every 50 ms until the window is there or the time is up.
Found WaitForKestrivo(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    Found found = FindKestrivo();
    if (found.window || GetTickCount64() >= end) return found;
    Sleep(50);
  }
}

int Find(DWORD timeoutMs) {
  Found found = WaitForKestrivo(timeoutMs);
  if (!found.window) {
    std::printf("no Kestrivo window after %lu ms\n", timeoutMs);
    return 1;
  }
  RECT rect{};
  GetWindowRect(found.list, &rect);
  std::printf("list-center %ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  return 0;
}

int Rows(long expected, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  Found found = WaitForKestrivo(timeoutMs);
  if (!found.window) {
    std::printf("no Kestrivo window after %lu ms\n", timeoutMs);
    return 1;
  }
  LRESULT count = -1;
  for (;;) {
    // A listing runs without returning to the message loop; the timeout keeps the
    // probe from hanging on a busy window, and the next round asks again.
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(found.list, LVM_GETITEMCOUNT, 0, 0, SMTO_ABORTIFHUNG, 1000, &result))
      count = static_cast<LRESULT>(result);
    if (count == expected) {
      std::printf("rows %ld\n", static_cast<long>(count));
      return 0;
    }
    if (GetTickCount64() >= end) break;
    Sleep(100);
  }
  std::printf("rows %ld, expected %ld\n", static_cast<long>(count), expected);
  return 1;
}

int Close(DWORD timeoutMs) {
  Found found = WaitForKestrivo(timeoutMs);
  if (!found.window) {
    std::printf("no Kestrivo window after %lu ms\n", timeoutMs);
    return 1;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(found.window, &processId);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) {
    std::printf("cannot open process %lu\n", processId);
    return 1;
  }
  PostMessageA(found.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
    std::printf("process still running %lu ms after WM_CLOSE\n", timeoutMs);
    CloseHandle(process);
    return 1;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process, &exitCode);
  CloseHandle(process);
  std::printf("exit code %lu\n", exitCode);
  return exitCode == 0 ? 0 : 1;
}

struct FoundBox {
  DWORD processId = 0;
  const char* className = "#32770";
  HWND box = nullptr;
};

BOOL CALLBACK CheckBox(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<FoundBox*>(param);
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != found->processId || std::strcmp(className, found->className) != 0 || !IsWindowVisible(window))
    return TRUE;
  found->box = window;
  return FALSE;
}

// A visible top-level window of class `className` (#32770: a message box, #32768: a popup
// menu) of the process that owns the Kestrivo window, or null.
HWND FindBox(const char* className = "#32770") {
  Found found = FindKestrivo();
  if (!found.window) return nullptr;
  FoundBox box;
  box.className = className;
  GetWindowThreadProcessId(found.window, &box.processId);
  EnumWindows(CheckBox, reinterpret_cast<LPARAM>(&box));
  return box.box;
}

int Box(bool wanted, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    HWND box = FindBox();
    if (wanted && box) {
      RECT rect{};
      GetWindowRect(box, &rect);
      std::printf("box %ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      return 0;
    }
    if (!wanted && !box) {
      std::printf("no box\n");
      return 0;
    }
    if (GetTickCount64() >= end) break;
    Sleep(50);
  }
  std::printf(wanted ? "no message box after %lu ms\n" : "message box still open after %lu ms\n", timeoutMs);
  return 1;
}

int Menu(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (FindBox("#32768")) {
      std::printf("menu\n");
      return 0;
    }
    if (GetTickCount64() >= end) break;
    Sleep(50);
  }
  std::printf("no popup menu after %lu ms\n", timeoutMs);
  return 1;
}

struct CountedBoxes {
  FoundBox box;
  int count = 0;
};

BOOL CALLBACK CountBox(HWND window, LPARAM param) {
  auto* counted = reinterpret_cast<CountedBoxes*>(param);
  counted->box.box = nullptr;
  CheckBox(window, reinterpret_cast<LPARAM>(&counted->box));
  if (counted->box.box) ++counted->count;
  return TRUE;
}

int Boxes() {
  Found found = FindKestrivo();
  if (!found.window) return 1;
  CountedBoxes counted;
  GetWindowThreadProcessId(found.window, &counted.box.processId);
  EnumWindows(CountBox, reinterpret_cast<LPARAM>(&counted));
  std::printf("boxes %d\n", counted.count);
  return 0;
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  return out;
}

// Memory in the Kestrivo process that its controls write texts into.
class RemoteBuffer {
 public:
  static constexpr size_t kSize = 8192;
  explicit RemoteBuffer(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_) at_ = VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool Ok() const { return at_ != nullptr; }
  char* At(size_t offset) const { return static_cast<char*>(at_) + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return WriteProcessMemory(process_, At(offset), data, size, nullptr);
  }
  std::wstring ReadText(size_t offset) const {
    std::vector<wchar_t> text((kSize - offset) / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process_, At(offset), text.data(), (text.size() - 1) * sizeof(wchar_t), nullptr)) return {};
    return text.data();
  }

 private:
  HANDLE process_ = nullptr;
  void* at_ = nullptr;
};

int Status(int part) {
  Found found = FindKestrivo();
  HWND bar = found.window ? FindWindowExA(found.window, nullptr, STATUSCLASSNAMEA, nullptr) : nullptr;
  if (!bar) return 1;
  RemoteBuffer buffer(bar);
  if (!buffer.Ok()) return 1;
  const wchar_t none = 0;
  buffer.Write(0, &none, sizeof none);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(bar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(buffer.At(0)),
                           SMTO_ABORTIFHUNG, 5000, &result))
    return 1;
  std::printf("%s\n", Utf8(buffer.ReadText(0).c_str()).c_str());
  return 0;
}

int Cell(int row, int column) {
  Found found = FindKestrivo();
  if (!found.list) return 1;
  RemoteBuffer buffer(found.list);
  if (!buffer.Ok()) return 1;
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<LPWSTR>(buffer.At(256));
  item.cchTextMax = static_cast<int>((RemoteBuffer::kSize - 256) / sizeof(wchar_t));
  const wchar_t none = 0;
  buffer.Write(0, &item, sizeof item);
  buffer.Write(256, &none, sizeof none);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(found.list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                           reinterpret_cast<LPARAM>(buffer.At(0)), SMTO_ABORTIFHUNG, 5000, &result))
    return 1;
  std::printf("%s\n", Utf8(buffer.ReadText(256).c_str()).c_str());
  return 0;
}

int Selected() {
  Found found = FindKestrivo();
  if (!found.list) return 1;
  const LRESULT row = SendMessageA(found.list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  const bool always = GetWindowLongA(found.list, GWL_STYLE) & LVS_SHOWSELALWAYS;
  std::printf("selected %ld shown-without-focus %d\n", static_cast<long>(row), always ? 1 : 0);
  return 0;
}

int Topmost() {
  Found found = FindKestrivo();
  if (!found.window) return 1;
  std::printf("topmost %d\n", (GetWindowLongA(found.window, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0);
  return 0;
}

int Clipboard() {
  if (!OpenClipboard(nullptr)) return 1;
  std::string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = Utf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int Report(bool ok, const char* what) {
  if (ok) {
    std::printf("%s ok\n", what);
    return 0;
  }
  std::printf("%s failed: error %lu\n", what, GetLastError());
  return 1;
}

int Hold(const char* path, DWORD ms) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Report(false, "hold");
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(ms);
  CloseHandle(file);
  return 0;
}

int Fixture(const char* kind, const char* path) {
  using namespace kestrivo::test;
  const std::vector<uint8_t> ret8 = {0xC2, 0x08, 0x00};
  BuiltDll dll;
  if (std::strcmp(kind, "names") == 0) {
    // Names to find (Alpha in rows 0, 2, 4) and names that need escapes: a
    // tab, a line feed, a backslash, and a last byte that begins a GBK
    // character and has no second byte.
    dll = SimpleDll({{"Alpha1", ret8},
                     {"Tab\there", ret8},
                     {"Alpha2", ret8},
                     {"Line\nfeed", ret8},
                     {"Alpha3", ret8},
                     {"Back\\slash", ret8},
                     {"Lead\x81", ret8}});
  } else if (std::strcmp(kind, "cut") == 0) {
    dll = SimpleDll({{"Gone", ret8}});
    dll.bytes.resize(dll.exportDirectory + 16);
  } else if (std::strcmp(kind, "count") == 0) {
    dll = SimpleDll({{"One", ret8}, {"Two", ret8}});
    dll.Put32(dll.exportDirectory + kExpNumberOfNames, 0x01000000);
  } else {
    return 2;
  }
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, dll.bytes.data(), static_cast<DWORD>(dll.bytes.size()), &written, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  std::printf("size %lu\n", static_cast<unsigned long>(dll.bytes.size()));
  return Report(ok && written == dll.bytes.size(), "fixture");
}

int Managed(bool on) {
  const wchar_t* program = L"Software\\Wine\\AppDefaults\\kestrivo.exe";
  if (!on) {
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, program);
    return Report(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND, "managed off");
  }
  HKEY key = nullptr;
  const std::wstring driver = std::wstring(program) + L"\\X11 Driver";
  if (RegCreateKeyExW(HKEY_CURRENT_USER, driver.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return Report(false, "managed on");
  const wchar_t yes[] = L"Y";
  const bool ok =
      RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(yes), sizeof yes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return Report(ok, "managed on");
}

DWORD TimeoutArg(int argc, char** argv, int index) {
  return index < argc ? static_cast<DWORD>(std::strtoul(argv[index], nullptr, 10)) : 30000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "find") == 0) return Find(TimeoutArg(argc, argv, 2));
  if (argc >= 3 && std::strcmp(argv[1], "rows") == 0)
    return Rows(std::strtol(argv[2], nullptr, 10), TimeoutArg(argc, argv, 3));
  if (argc >= 2 && std::strcmp(argv[1], "close") == 0) return Close(TimeoutArg(argc, argv, 2));
  if (argc >= 2 && std::strcmp(argv[1], "box") == 0) return Box(true, TimeoutArg(argc, argv, 2));
  if (argc >= 2 && std::strcmp(argv[1], "nobox") == 0) return Box(false, TimeoutArg(argc, argv, 2));
  if (argc >= 2 && std::strcmp(argv[1], "menu") == 0) return Menu(TimeoutArg(argc, argv, 2));
  if (argc >= 2 && std::strcmp(argv[1], "boxes") == 0) return Boxes();
  if (argc >= 3 && std::strcmp(argv[1], "status") == 0) return Status(std::atoi(argv[2]));
  if (argc >= 4 && std::strcmp(argv[1], "cell") == 0) return Cell(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc >= 2 && std::strcmp(argv[1], "selected") == 0) return Selected();
  if (argc >= 2 && std::strcmp(argv[1], "clipboard") == 0) return Clipboard();
  if (argc >= 2 && std::strcmp(argv[1], "topmost") == 0) return Topmost();
  if (argc >= 4 && std::strcmp(argv[1], "copy") == 0)
    return Report(CopyFileW(Wide(argv[2]).c_str(), Wide(argv[3]).c_str(), FALSE), "copy");
  if (argc >= 3 && std::strcmp(argv[1], "delete") == 0) return Report(DeleteFileW(Wide(argv[2]).c_str()), "delete");
  if (argc >= 4 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc >= 4 && std::strcmp(argv[1], "fixture") == 0) return Fixture(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "managed") == 0) return Managed(std::strcmp(argv[2], "on") == 0);
  std::printf(
      "usage: window_probe find|rows COUNT|close|box|nobox|menu|boxes|status PART|cell ROW COLUMN|"
      "selected|topmost|clipboard|copy FROM TO|delete PATH|hold PATH MS|managed on|off|fixture KIND PATH "
      "[timeout_ms]\n");
  return 2;
}
