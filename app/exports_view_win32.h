#pragma once
// The exports list, which takes the rows of a listing. The list is an
// owner-data (virtual) list view: the control asks for the texts of the rows
// it draws, and it learns the row count once at the end of a listing. A row is
// held as its argument count alone (4 bytes); the row itself is made again on
// demand from the program's own copy of the listed file (FileMap: the file
// itself is closed, free to be replaced), with the export walk's row reader,
// starting from the walk's carried values saved every few thousand rows, and
// its texts by the walk's RowTexts. So 16.7 million rows take 64 MiB besides
// the copy, and any row is made in at most that many reads.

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

using ui::kColumnCount;

class ListViewExports : public ExportRows {
 public:
  void Attach(HWND list);

  // Empties the list; call before a listing.
  void Clear();
  // As the walk hands over the rows: BeginRows keeps the listed file and where
  // its tables lie, each row keeps its argument count and, every
  // kRowsPerCheckpoint rows, the walk's carried values.
  void BeginRows(const ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta) override;
  void Row(const ListedExport& row) override;
  // Tells the list how many rows there are; call after a listing.
  void ShowRows();
  int RowCount() const { return static_cast<int>(counts_.size()); }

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
  // Row `row` as the walk handed it over; none without a file.
  std::optional<ListedExport> RowAt(int row) const;

  // The first (or with `last`, the last) row of [begin, end) whose cell in
  // `column`, as UTF-16, satisfies `match`; -1 if none. Rows are made in order.
  template <typename Match>
  int FindIn(size_t begin, size_t end, int column, bool last, Match match) const;

  HWND list_ = nullptr;
  bool undecorated_ = false;     // column 1 undecorated (ShowUndecoratedNames)
  std::vector<int32_t> counts_;  // column 2 of every row
  // The listed file, where its export tables lie, and the walk's carried
  // values before rows 0, kRowsPerCheckpoint, 2 * kRowsPerCheckpoint, ...
  mutable ImageFile file_;
  std::optional<RvaDeltaIndex> delta_;
  std::optional<ExportTables> tables_;
  std::vector<ExportEntry> checkpoints_;
  mutable int lastRow_ = -1;  // the row `last_` holds
  mutable ExportEntry last_;
};

}  // namespace kestrivo
