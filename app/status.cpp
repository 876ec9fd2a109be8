#include "app/status.h"

#include <windows.h>

#include "app/main_window.h"
#include "app/text.h"
#include "app/ui_texts.h"
#include "image/export_listing.h"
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

}  // namespace

const char* ArgumentModeText(bool precise) { return precise ? ui::kPreciseCounts : ui::kQuickCounts; }

void ShowListedFileName(MainWindow& main, const std::string& path) {
  SetStatusText(main, kStatusFileName, FileNameOf(path, true));
}

void ShowListingOutcome(MainWindow& main, const ListingOutcome& outcome, const std::string& path) {
  // The rows now in the list, the file's format (none when it is no PE image)
  // and why the list is empty, if it is.
  SetStatusText(main, kStatusRows, std::to_string(main.view.RowCount()));
  const bool hasFormat = outcome.result >= ListingOutcome::kNoExportTable;
  SetStatusText(main, kStatusFormat,
                !hasFormat                                 ? ""
                : outcome.format == ImageFormat::kPe32Plus ? ui::kFormatPe32Plus
                                                           : ui::kFormatPe32);
  main.statusText = OutcomeText(outcome, path, main.preciseCounts);
  main.statusNote = false;
  SetStatusText(main, kStatusMessage, main.statusText);
}

void ShowArgumentMode(MainWindow& main) {
  main.statusText = ArgumentModeText(main.preciseCounts);
  SetStatusText(main, kStatusMessage, main.statusText);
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

}  // namespace kestrivo
