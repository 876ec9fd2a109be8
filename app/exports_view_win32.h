#pragma once
// The exports list and the status bar as the listing's ExportsView. The list is
// an owner-data (virtual) list view: rows live in a vector here, the control
// asks for the texts of the rows it draws, and it learns the row count once at
// the end of a listing, so even hundreds of thousands of rows fill at once.

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/export_listing.h"

namespace kestrivo {

constexpr int kStatusPartCount = 6;
constexpr int kColumnCount = 5;
// Column headers (UTF-8), as the list shows them and "copy all rows" heads its text.
constexpr const char* kColumnHeaders[kColumnCount] = {"序号", "函数名", "参数", "RAV", "偏移"};

class ListViewExports : public ExportsView {
 public:
  void Attach(HWND list, HWND statusBar);

  void ClearRows() override;
  int AppendRow(std::string_view text) override;
  void SetCellText(int row, int column, std::string_view text) override;
  int RowCount() override;
  void SetStatusText(int part, std::string_view text) override;
  void ShowError(std::string_view text) override;

  // Tells the list how many rows there are; call after a listing.
  void ShowRows();

  // The cell's text as stored (column 1 holds the name's raw bytes); "" for a
  // row or column that does not exist. Valid until the next change.
  std::string_view Cell(int row, int column) const;

  // Answers the list's LVN_ODFINDITEMW request (typing in the list): the next
  // row whose name starts with the typed text, ignoring case; failing that,
  // whose ordinal does. The row found, or -1.
  int FindRow(const NMLVFINDITEMW& request) const;

  // The first row after `after`, going down (or up), whose name contains
  // `text`, wrapping around the ends; -1 when none does.
  int FindName(const std::wstring& text, int after, bool down, bool matchCase) const;

  // One row's cells joined by tabs, as bytes in the ANSI code page (names are
  // stored so; the other cells are ASCII).
  std::string RowText(int row) const;
  // The header line and every row, each line ended by CR LF, in the ANSI code page.
  std::string AllRowsText() const;

  // Answers the list's LVN_GETDISPINFOW request for a row's text.
  void FillDisplayInfo(NMLVDISPINFOW& info) const;

 private:
  HWND list_ = nullptr;
  HWND statusBar_ = nullptr;
  // All cell texts live one after another in `texts_`; a row keeps where each
  // of its five cells starts and how long it is. Compact rows keep a listing
  // of hundreds of thousands of names fast to fill.
  struct Span {
    uint32_t start = 0, length = 0;
  };
  struct Row {
    Span cells[kColumnCount];
  };

  // The first row, from `first` on and stepping by `step` with wrap-around,
  // for which `match` (the row's name or ordinal as UTF-16) holds; -1 if none.
  template <typename Match>
  int FindFrom(size_t first, int step, size_t steps, int column, Match match) const;
  std::vector<Row> rows_;
  std::string texts_;
};

}  // namespace kestrivo
