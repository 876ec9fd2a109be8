#include "app/list_commands.h"

#include <commctrl.h>

#include <iterator>
#include <string>

#include "app/clipboard.h"
#include "app/handlers.h"
#include "app/listing.h"
#include "app/main_window.h"
#include "app/open_dialog.h"
#include "app/status.h"
#include "app/text.h"
#include "app/ui_texts.h"
#include "image/file_name.h"

namespace kestrivo {
namespace {

struct MenuItem {
  UINT command;  // 0: a separator
  const char* text;
};
constexpr MenuItem kMenu[] = {
    {kCommandCopyName, ui::kMenuCopyName},
    {kCommandCopyRow, ui::kMenuCopyRow},
    {kCommandCopyAllRows, ui::kMenuCopyAllRows},
    {0, nullptr},
    {kCommandFind, ui::kMenuFind},
    {kCommandSaveDefinition, ui::kMenuSaveDefinition},
    {0, nullptr},
    {kCommandPreciseCounts, ui::kMenuPreciseCounts},
    {kCommandShowCxxNames, ui::kMenuShowCxxNames},
};

// "Copy all rows" puts every row's text in one block of memory: at 16.7 million
// rows that is some 700 MB, more than the 32-bit program can hold. Real DLLs
// export tens of thousands of names at most.
constexpr int kMostRowsToCopy = 1000000;

bool KeyDown(int key) { return GetKeyState(key) < 0; }

// The find dialog's found row is seen selected while the dialog has the
// focus: the list draws its selection without the focus as long as it is open.
void ShowSelectionAlways(const MainWindow& main, bool always) {
  const LONG_PTR style = GetWindowLongPtrW(main.list, GWL_STYLE);
  SetWindowLongPtrW(main.list, GWL_STYLE, always ? style | LVS_SHOWSELALWAYS : style & ~LONG_PTR{LVS_SHOWSELALWAYS});
  InvalidateRect(main.list, nullptr, FALSE);
}

// The next row, going down or up from the selected row, whose name holds the
// text last asked for in the find dialog; selects it, or beeps and says so
// when there is none.
void FindNext(MainWindow& main, bool down) {
  const int row = main.view.FindName(main.findText, SelectedRow(main), down, main.findMatchCase);
  if (row < 0) {
    MessageBeep(MB_OK);
    ShowStatusNote(main, ui::kNotFound + Utf8FromWide(main.findText));
    return;
  }
  SelectRow(main, row);
}

void OpenFindDialog(MainWindow& main) {
  if (main.findDialog) {
    SetActiveWindow(main.findDialog);
    return;
  }
  main.findRequest = {};
  main.findRequest.lStructSize = sizeof main.findRequest;
  main.findRequest.hwndOwner = main.window;
  main.findRequest.lpstrFindWhat = main.findText;
  main.findRequest.wFindWhatLen = static_cast<WORD>(std::size(main.findText));
  main.findRequest.Flags = FR_HIDEWHOLEWORD | (main.findDown ? FR_DOWN : 0) | (main.findMatchCase ? FR_MATCHCASE : 0);
  main.findDialog = FindTextW(&main.findRequest);
  if (main.findDialog) ShowSelectionAlways(main, true);
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      bytes.empty() ||
      (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size());
  CloseHandle(file);
  return ok;
}

void SaveDefinition(MainWindow& main) {
  if (main.currentPath.empty() || main.view.RowCount() == 0) return;
  const std::wstring suggested = WideFromUtf8(FileNameOf(main.currentPath, false) + ".def");
  std::wstring chosen;
  if (!ShowSaveDefinitionDialog(main.window, suggested, chosen)) return;
  // The program's one message box is the unreadable file's; the save's
  // outcome is said in the status bar.
  if (WriteWholeFile(chosen, DefinitionTextFor(main.currentPath, PreciseAnalysisOf(main)))) {
    ShowStatusNote(main, ui::kDefinitionSaved + FileNameOf(Utf8FromWide(chosen), true));
  } else {
    ShowStatusNote(main, ui::kDefinitionNotSaved);
  }
}

void TogglePreciseCounts(MainWindow& main) {
  main.preciseCounts = !main.preciseCounts;
  ShowArgumentMode(main);
  // The list shows the other counts at once.
  if (!main.currentPath.empty()) ListCurrentFile(main);
}

// Where the keyboard's menu opens: below the selected row's start, else at the
// top left of the list's rows.
POINT KeyboardMenuPoint(const MainWindow& main) {
  POINT point = {8, 8};
  const int row = SelectedRow(main);
  RECT rect = {};
  rect.left = LVIR_BOUNDS;
  if (row >= 0) {
    SendMessageW(main.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    if (SendMessageW(main.list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect))) {
      point = {rect.left + 24, rect.bottom};
    }
  } else if (HWND header = reinterpret_cast<HWND>(SendMessageW(main.list, LVM_GETHEADER, 0, 0))) {
    GetWindowRect(header, &rect);
    point.y += rect.bottom - rect.top;
  }
  ClientToScreen(main.list, &point);
  return point;
}

}  // namespace

void ShowListMenu(MainWindow& main, POINT screen) {
  if (screen.x == -1 && screen.y == -1) screen = KeyboardMenuPoint(main);
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const bool rowSelected = SelectedRow(main) >= 0;
  const bool rowsListed = main.view.RowCount() > 0;
  for (const MenuItem& item : kMenu) {
    if (item.command == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if ((item.command == kCommandCopyName || item.command == kCommandCopyRow) && !rowSelected) flags |= MF_GRAYED;
    if ((item.command == kCommandCopyAllRows || item.command == kCommandFind ||
         item.command == kCommandSaveDefinition) &&
        !rowsListed) {
      flags |= MF_GRAYED;
    }
    if (item.command == kCommandCopyAllRows && main.view.RowCount() > kMostRowsToCopy) flags |= MF_GRAYED;
    if (item.command == kCommandPreciseCounts && main.preciseCounts) flags |= MF_CHECKED;
    if (item.command == kCommandShowCxxNames && main.view.UndecoratedNamesShown()) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, item.command, WideFromUtf8(item.text).c_str());
  }
  const UINT command = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, main.window, nullptr));
  DestroyMenu(menu);
  if (command != 0) RunListCommand(main, command);
}

void RunListCommand(MainWindow& main, UINT command) {
  EndStatusNote(main);
  switch (command) {
    case kCommandCopyName:
      OnExportsListClicked(main);
      break;
    case kCommandCopyRow:
      if (const int row = SelectedRow(main); row >= 0) SetClipboardText(main.view.RowText(row));
      break;
    case kCommandCopyAllRows:
      if (main.view.RowCount() > 0 && main.view.RowCount() <= kMostRowsToCopy) {
        SetClipboardText(main.view.AllRowsText());
      }
      break;
    case kCommandFind:
      OpenFindDialog(main);
      break;
    case kCommandSaveDefinition:
      SaveDefinition(main);
      break;
    case kCommandPreciseCounts:
      TogglePreciseCounts(main);
      break;
    case kCommandShowCxxNames:
      main.view.ShowUndecoratedNames(!main.view.UndecoratedNamesShown());
      break;
    default:
      break;
  }
}

bool OnListKey(MainWindow& main, WORD key) {
  const bool control = KeyDown(VK_CONTROL), shift = KeyDown(VK_SHIFT), alt = KeyDown(VK_MENU);
  if (control && !shift && !alt && key == 'C') {
    RunListCommand(main, kCommandCopyName);
  } else if (control && !shift && !alt && key == 'F') {
    RunListCommand(main, kCommandFind);
  } else if (control && !shift && !alt && key == 'O') {
    OnExportsListDoubleClicked(main, 0, 0, 0);
  } else if (!control && !alt && key == VK_F3) {
    // F3 goes the way the find dialog was last asked to, Shift+F3 the other.
    EndStatusNote(main);
    if (main.findText[0]) {
      FindNext(main, shift ? !main.findDown : main.findDown);
    } else {
      RunListCommand(main, kCommandFind);
    }
  } else if (!control && !shift && !alt && key == VK_F5) {
    EndStatusNote(main);
    if (!main.currentPath.empty()) ListCurrentFile(main, ListingCause::kReload);
  } else {
    return false;
  }
  return true;
}

void OnFindMessage(MainWindow& main, const FINDREPLACEW& request) {
  if (request.Flags & FR_DIALOGTERM) {
    main.findDialog = nullptr;
    ShowSelectionAlways(main, false);
  } else if (request.Flags & FR_FINDNEXT) {
    // Kept for F3: the dialog's flags are its own once it is closed.
    main.findDown = request.Flags & FR_DOWN;
    main.findMatchCase = request.Flags & FR_MATCHCASE;
    EndStatusNote(main);
    FindNext(main, main.findDown);
  }
}

bool FindDialogMessage(MSG& message) {
  if (!message.hwnd) return false;
  HWND dialog = GetAncestor(message.hwnd, GA_ROOT);
  const MainWindow* main = MainWindowOf(GetWindow(dialog, GW_OWNER));
  return main && main->findDialog == dialog && IsDialogMessageW(dialog, &message);
}

}  // namespace kestrivo
