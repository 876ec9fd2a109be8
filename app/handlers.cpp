#include "app/handlers.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/clipboard.h"
#include "app/list_commands.h"
#include "app/listing.h"
#include "app/main_window.h"
#include "app/text.h"
#include "app/ui_texts.h"
#include "image/file_name.h"

namespace kestrivo {
namespace {

bool SeveralFiles(const std::string& text) { return text.find("\r\n") != std::string::npos; }

// Why the file at `text` could not be opened, as the system tells it.
const char* WhyNotOpened(const std::string& text) {
  if (SeveralFiles(text)) return ui::kSeveralFiles;
  const std::wstring path = WideFromUtf8(text);
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? ui::kCannotRead : ui::kFileMissing;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ui::kIsFolder;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ui::kCannotRead;
  // It opens: what failed was holding its bytes.
  CloseHandle(file);
  return ui::kTooLarge;
}

// Why a listing is empty, in the status bar's last part; with rows, which
// argument counts column 2 shows, or that the name table claimed more names
// than the file can hold.
std::string OutcomeText(const ListingOutcome& outcome, const std::string& path, bool precise) {
  switch (outcome.result) {
    case ListingOutcome::kCannotOpen:
      return WhyNotOpened(path);
    case ListingOutcome::kNotPeImage:
      return ui::kNotPeImage;
    case ListingOutcome::kNoExportTable:
      return outcome.exportTableOutsideFile ? ui::kExportTableOutside : ui::kNoExportTable;
    case ListingOutcome::kNoNamedExports:
      return ui::kOnlyOrdinals;
    case ListingOutcome::kListed:
      break;
  }
  if (outcome.namesClaimed > 0) return ui::kNameCountCut + std::to_string(outcome.namesClaimed);
  return ArgumentModeText(precise);
}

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
  CurrentPath() = text;
  SetStatusText(main, kStatusFileName, FileNameOf(CurrentPath(), true));
  ListCurrentFile(main);
}

PreciseArgEstimator& PreciseAnalysisOf(MainWindow& main) {
  if (!main.precise) main.precise = std::make_unique<PreciseArgEstimator>();
  return *main.precise;
}

void ListCurrentFile(MainWindow& main, ListingCause cause) {
  const std::string path = CurrentPath();
  // Listing the file shown again keeps its selected row, by name.
  const bool again = !path.empty() && path == main.watchedPath;
  const int selected = again ? SelectedRow(main) : -1;
  const std::string selectedName = CellText(main, selected, 1);
  // Taken before the file is read: a change made while it is read is seen
  // at the next tick.
  const FileStamp stamp = StampOf(path);

  const ListingOutcome outcome = ListFile(path, main.view, main.preciseCounts ? &PreciseAnalysisOf(main) : nullptr);
  // After every listing: the rows now in the list, the file's format (none
  // when it is no PE image) and why the list is empty, if it is; all of it
  // before an error box, which waits for the user.
  SetStatusText(main, kStatusRows, std::to_string(main.view.RowCount()));
  const bool hasFormat = outcome.result >= ListingOutcome::kNoExportTable;
  SetStatusText(main, kStatusFormat,
                !hasFormat                                 ? ""
                : outcome.format == ImageFormat::kPe32Plus ? ui::kFormatPe32Plus
                                                           : ui::kFormatPe32);
  main.statusText = OutcomeText(outcome, path, main.preciseCounts);
  main.statusNote = false;
  SetStatusText(main, kStatusMessage, main.statusText);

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
  if (main.watchedPath.empty() || main.watchedPath != CurrentPath() || !IsWindowEnabled(main.window)) return;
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

void ShowStatusNote(MainWindow& main, const std::string& text) {
  main.statusNote = true;
  SetStatusText(main, kStatusMessage, text);
}

void EndStatusNote(MainWindow& main) {
  if (!main.statusNote) return;
  main.statusNote = false;
  SetStatusText(main, kStatusMessage, main.statusText);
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
