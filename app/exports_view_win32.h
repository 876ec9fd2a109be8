#pragma once
// The exports list and the status bar as the listing's ExportsView. The list is
// an owner-data (virtual) list view: the control asks for the texts of the rows
// it draws, and it learns the row count once at the end of a listing. A row is
// held as its argument count alone (4 bytes); its other texts are made again on
// demand from the program's own copy of the listed file (FileMap: the file
// itself is closed, free to be replaced), with the export walk's row reader,
// starting from the walk's carried values saved every few thousand rows. So
// 16.7 million rows take 64 MiB besides the copy, and any row is made in at
// most that many reads.

#include <windows.h>
#include <commctrl.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_texts.h"
#include "image/export_listing.h"
#include "image/file_map.h"
#include "image/image_file.h"
#include "image/image_state.h"

namespace kestrivo {

constexpr int kStatusPartCount = 6;
using ui::kColumnCount;

class ListViewExports : public ExportsView {
 public:
  void Attach(HWND list, HWND statusBar);

  // As the walk fills the view: a row keeps its argument count (column 2);
  // the texts of the other columns are not kept.
  void ClearRows() override;
  int AppendRow(std::string_view text) override;
  void SetCellText(int row, int column, std::string_view text) override;
  int RowCount() override;
  void SetStatusText(int part, std::string_view text) override;
  // Keeps the error for the window, which tells the outcome in the status bar
  // first and then shows it (TakePendingError).
  void ShowError(std::string_view text) override;
  std::optional<std::string> TakePendingError();

  // While the walk lists the file mapped as `file`, whose headers it has read
  // into `state`: KeepFile (when the walk begins its rows) keeps the file for
  // making the rows' texts; KeepRow (as the walk reads row `row`, in order)
  // reads that row too and saves the carried values every kRowsPerCheckpoint
  // rows; the bytes the walk just read are still in the processor's cache then.
  // Without KeepFile the rows have no texts.
  void KeepFile(std::shared_ptr<const FileMap> file, const ImageState& state);
  void KeepRow(int64_t row);

  // Tells the list how many rows there are; call after a listing.
  void ShowRows();

  // The cell's text (column 1: the name's raw bytes, or with
  // ShowUndecoratedNames its undecorated text where it is a C++ name that can
  // be read); "" for a row or column that does not exist.
  std::string Cell(int row, int column) const;

  // Column 1 shows C++ names undecorated (on) or as the file has them (off,
  // the default). Every use of the column follows: drawing, copying, finding
  // and typing in the list.
  void ShowUndecoratedNames(bool on);
  bool UndecoratedNamesShown() const { return undecorated_; }

  // Answers the list's LVN_ODFINDITEMW request (typing in the list): the next
  // row whose name starts with the typed text, ignoring case; failing that,
  // whose ordinal does. The row found, or -1.
  int FindRow(const NMLVFINDITEMW& request) const;

  // The first row after `after`, going down (or up), whose name contains
  // `text`, wrapping around the ends; -1 when none does.
  int FindName(const std::wstring& text, int after, bool down, bool matchCase) const;

  // The first row whose name is `name` (bytes); -1 when none is.
  int FindExactName(const std::string& name) const;

  // One row's cells joined by tabs, the name escaped as kestrivo-dump writes
  // it, so that a row is one line of five cells; each cell is read from its
  // code page on its own, so a name ending in half a character cannot take
  // the tab after it.
  std::wstring RowText(int row) const;
  // The header line and every row, each line ended by CR LF.
  std::wstring AllRowsText() const;

  // Answers the list's LVN_GETDISPINFOW request for a row's text.
  void FillDisplayInfo(NMLVDISPINFOW& info) const;

 private:
  static constexpr int64_t kRowsPerCheckpoint = 4096;
  static constexpr int32_t kNoCount = INT32_MIN;  // column 2 left empty

  // The walk's carried values after row `row`, read again (and remembered, as
  // rows are mostly asked for in order); null without a file.
  const ExportEntry* EntryOf(int row) const;

  // The first (or with `last`, the last) row of [begin, end) whose cell in
  // `column`, as UTF-16, satisfies `match`; -1 if none. Rows are made in order.
  template <typename Match>
  int FindIn(size_t begin, size_t end, int column, bool last, Match match) const;

  HWND list_ = nullptr;
  HWND statusBar_ = nullptr;
  std::optional<std::string> pendingError_;
  bool undecorated_ = false;     // column 1 undecorated (ShowUndecoratedNames)
  std::vector<int32_t> counts_;  // column 2 of every row
  // The listed file, where its export tables lie, and the walk's carried
  // values before rows 0, kRowsPerCheckpoint, 2 * kRowsPerCheckpoint, ...
  mutable ImageFile file_;
  std::optional<RvaDeltaIndex> delta_;
  std::optional<ExportTables> tables_;
  std::vector<ExportEntry> checkpoints_;
  ExportEntry kept_;          // after the row KeepRow read last
  int64_t keptRows_ = 0;      // rows KeepRow has read
  mutable int lastRow_ = -1;  // the row `last_` holds
  mutable ExportEntry last_;
};

}  // namespace kestrivo
