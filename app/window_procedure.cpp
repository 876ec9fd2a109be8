#include "app/window_procedure.h"

#include <commctrl.h>
#include <windowsx.h>

#include "app/drop_target.h"
#include "app/handlers.h"
#include "app/list_commands.h"
#include "app/main_window.h"
#include "app/ui_texts.h"

namespace kestrivo {
namespace {

bool ModifierDown() { return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0; }

// Esc without Ctrl, Shift or Alt asks the window to close, like its close box.
void CloseOnEscape(const MainWindow& main, WPARAM key) {
  if (key == VK_ESCAPE && !ModifierDown()) PostMessageW(main.window, WM_CLOSE, 0, 0);
}

// After a size change the status bar and the list's header are drawn again
// whole: left to themselves they repaint only the strip that grew, which
// leaves parts and header items half drawn.
void RedrawWholly(const MainWindow& main) {
  if (main.statusBar) RedrawWindow(main.statusBar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  if (!main.list) return;
  if (HWND header = reinterpret_cast<HWND>(SendMessageW(main.list, LVM_GETHEADER, 0, 0))) {
    RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  }
}

LRESULT HandleListNotification(MainWindow& main, NMHDR& header) {
  switch (header.code) {
    case LVN_GETDISPINFOW:
      main.view.FillDisplayInfo(reinterpret_cast<NMLVDISPINFOW&>(header));
      return 0;
    case NM_CLICK:
      if (main.eventsOn) OnExportsListClicked(main);
      return 0;
    case NM_DBLCLK: {
      if (!main.eventsOn) return 0;
      const auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
      // LVKF_CONTROL, LVKF_SHIFT and LVKF_ALT are 1, 2 and 4.
      OnExportsListDoubleClicked(main, activate.ptAction.x, activate.ptAction.y, static_cast<int>(activate.uKeyFlags));
      return 0;
    }
    case LVN_ODFINDITEMW:
      // Typing in the list jumps to the next row whose name (or else ordinal) starts with the keys.
      return main.view.FindRow(reinterpret_cast<NMLVFINDITEMW&>(header));
    case LVN_KEYDOWN: {
      const WORD key = reinterpret_cast<NMLVKEYDOWN&>(header).wVKey;
      if (main.eventsOn && OnListKey(main, key)) return 0;
      CloseOnEscape(main, key);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT HandleMessage(MainWindow& main, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      // Re-dock the status bar first: the resized handler reads where it is.
      if (main.statusBar) SendMessageW(main.statusBar, WM_SIZE, 0, 0);
      if (main.eventsOn) OnMainWindowResized(main);
      RedrawWholly(main);
      return 0;
    case WM_NOTIFY: {
      NMHDR& header = *reinterpret_cast<NMHDR*>(lParam);
      if (header.hwndFrom == main.list && main.list) return HandleListNotification(main, header);
      break;
    }
    case kFilesDroppedMessage:
      // One message per drop, each with the text of its own drop. While a
      // modal box or dialog is up the window takes no drop: one that came
      // just before it is let go.
      if (main.dropTarget) {
        if (std::optional<std::string> text = main.dropTarget->TakeDroppedText();
            text && main.eventsOn && IsWindowEnabled(main.window)) {
          OnFileDropped(main, *text);
        }
      }
      return 0;
    case WM_TIMER:
      if (wParam == kWatchTimer && main.eventsOn) OnWatchTimer(main);
      return 0;
    case WM_CONTEXTMENU:
      // From the list: a right click on it, Shift+F10 or the menu key (-1, -1).
      if (main.eventsOn && reinterpret_cast<HWND>(wParam) == main.list) {
        ShowListMenu(main, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
      }
      break;
    case WM_KEYDOWN:
      CloseOnEscape(main, wParam);
      return 0;
    case WM_SETFOCUS:
      // The list is the only control that takes the keyboard focus.
      if (main.list) SetFocus(main.list);
      return 0;
    case WM_SETFONT:
      main.font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(main.font);
    case WM_DESTROY:
      main.eventsOn = false;
      KillTimer(main.window, kWatchTimer);
      if (main.dropTarget) {
        RevokeDragDrop(main.window);
        main.dropTarget->Release();
        main.dropTarget = nullptr;
      }
      // The program's only window is gone: end the message loop.
      PostQuitMessage(0);
      return 0;
    default:
      if (message == main.findMessage && main.findMessage) {
        OnFindMessage(main, *reinterpret_cast<const FINDREPLACEW*>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProcW(main.window, message, wParam, lParam);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) MakeMainWindowRecord(window);
  MainWindow* main = MainWindowOf(window);
  if (!main) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    DeleteMainWindowRecord(window);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return HandleMessage(*main, message, wParam, lParam);
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass = {};
  if (GetClassInfoExW(instance, kMainWindowClass, &windowClass)) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadAppIcon(instance, SM_CXICON, SM_CYICON);
  windowClass.hIconSm = LoadAppIcon(instance, SM_CXSMICON, SM_CYSMICON);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
  windowClass.lpszClassName = kMainWindowClass;
  return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

HWND CreateMainWindow(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  if (!RegisterWindowClass(instance)) return nullptr;

  // Centred on the primary screen; integer division drops the fraction toward zero.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  HWND window = CreateWindowExW(WS_EX_TOPMOST, kMainWindowClass, ui::kTitleWide, style, x, y, kWindowWidth,
                                kWindowHeight, nullptr, nullptr, instance, nullptr);
  if (!window) return nullptr;
  MainWindow& main = *MainWindowOf(window);
  RECT outer;
  GetWindowRect(window, &outer);
  if (outer.right - outer.left != kWindowWidth || outer.bottom - outer.top != kWindowHeight) {
    SetWindowPos(window, nullptr, x, y, kWindowWidth, kWindowHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  if (!CreateWindowControls(main, instance)) {
    DestroyWindow(window);
    return nullptr;
  }

  // The first events, each only while the window still exists: created, moved
  // (nothing is bound to it), resized. Only then is the window shown. A handler
  // may close the window, and its record goes with it: look it up each time.
  main.eventsOn = true;
  if (MainWindow* created = MainWindowOf(window)) OnMainWindowCreated(*created);
  if (MainWindow* resized = MainWindowOf(window)) OnMainWindowResized(*resized);
  if (!IsWindow(window)) return nullptr;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetTimer(window, kWatchTimer, kWatchMilliseconds, nullptr);
  return window;
}

}  // namespace kestrivo
