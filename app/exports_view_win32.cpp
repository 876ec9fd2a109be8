#include "app/exports_view_win32.h"

#include <algorithm>
#include <limits>

#include "app/text.h"

namespace kestrivo {
namespace {

// A cell's bytes as UTF-16 in `wide`, whose buffer is reused from row to row.
void CellAsWide(std::string_view cell, std::wstring& wide) {
  wide.resize(cell.size());
  const int length = cell.empty() ? 0
                                  : MultiByteToWideChar(CP_ACP, 0, cell.data(), static_cast<int>(cell.size()),
                                                        wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(length));
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool Contains(const std::wstring& text, const std::wstring& part, bool matchCase) {
  return FindStringOrdinal(FIND_FROMSTART, text.data(), static_cast<int>(text.size()), part.data(),
                           static_cast<int>(part.size()), matchCase ? FALSE : TRUE) >= 0;
}

}  // namespace

void ListViewExports::Attach(HWND list, HWND statusBar) {
  list_ = list;
  statusBar_ = statusBar;
  rows_.clear();
  texts_.clear();
}

void ListViewExports::ClearRows() {
  rows_.clear();
  texts_.clear();
  // The list must not ask for rows that are gone, e.g. while an error box repaints.
  if (list_) SendMessageW(list_, LVM_SETITEMCOUNT, 0, 0);
}

int ListViewExports::AppendRow(std::string_view text) {
  rows_.emplace_back();
  const int row = static_cast<int>(rows_.size()) - 1;
  SetCellText(row, 0, text);
  return row;
}

void ListViewExports::SetCellText(int row, int column, std::string_view text) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column >= kColumnCount) return;
  // A text that would not fit the 32-bit positions stays empty; memory runs
  // out long before in practice.
  if (texts_.size() + text.size() > std::numeric_limits<uint32_t>::max()) return;
  // A replaced text stays in the buffer unused; the listing sets every cell once.
  Span& cell = rows_[static_cast<size_t>(row)].cells[column];
  cell.start = static_cast<uint32_t>(texts_.size());
  cell.length = static_cast<uint32_t>(text.size());
  texts_ += text;
}

int ListViewExports::RowCount() { return static_cast<int>(rows_.size()); }

void ListViewExports::SetStatusText(int part, std::string_view text) {
  if (part < 0 || part >= kStatusPartCount || !statusBar_) return;
  const std::wstring wide = WideFromUtf8(std::string(text));
  SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(wide.c_str()));
}

void ListViewExports::ShowError(std::string_view text) {
  MessageBoxW(nullptr, WideFromUtf8(std::string(text)).c_str(), WideFromUtf8("信息：").c_str(),
              MB_ICONERROR | MB_TASKMODAL | MB_OK);
}

void ListViewExports::ShowRows() {
  if (list_) SendMessageW(list_, LVM_SETITEMCOUNT, rows_.size(), 0);
}

std::string_view ListViewExports::Cell(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size() || column < 0 || column >= kColumnCount) return {};
  const Span& cell = rows_[static_cast<size_t>(row)].cells[column];
  return std::string_view(texts_).substr(cell.start, cell.length);
}

template <typename Match>
int ListViewExports::FindFrom(size_t first, int step, size_t steps, int column, Match match) const {
  const size_t count = rows_.size();
  std::wstring cell;
  size_t row = first;
  for (size_t i = 0; i < steps; ++i) {
    CellAsWide(Cell(static_cast<int>(row), column), cell);
    if (match(cell)) return static_cast<int>(row);
    row = step > 0 ? (row + 1) % count : (row + count - 1) % count;
  }
  return -1;
}

int ListViewExports::FindRow(const NMLVFINDITEMW& request) const {
  const LVFINDINFOW& find = request.lvfi;
  if (!(find.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.psz || !*find.psz || rows_.empty()) return -1;
  const std::wstring wanted = find.psz;
  const bool partial = find.flags & LVFI_PARTIAL;
  const size_t count = rows_.size();
  const size_t first = request.iStart >= 0 && static_cast<size_t>(request.iStart) < count ? request.iStart : 0;
  const size_t steps = (find.flags & LVFI_WRAP) ? count : count - first;
  const auto startsWith = [&](const std::wstring& prefix) {
    return [&prefix, partial](const std::wstring& cell) {
      return partial ? StartsWithNoCase(cell, prefix) : cell.size() == prefix.size() && StartsWithNoCase(cell, prefix);
    };
  };
  if (const int byName = FindFrom(first, 1, steps, 1, startsWith(wanted)); byName >= 0) return byName;
  if (const int byOrdinal = FindFrom(first, 1, steps, 0, startsWith(wanted)); byOrdinal >= 0) return byOrdinal;
  // One letter typed again and again ("gg") steps through the names that start
  // with it; the list asks from the current row then, so go on from the next.
  if (partial && wanted.find_first_not_of(wanted[0]) == std::wstring::npos && wanted.size() > 1) {
    return FindFrom((first + 1) % count, 1, steps, 1, startsWith(wanted.substr(0, 1)));
  }
  return -1;
}

int ListViewExports::FindName(const std::wstring& text, int after, bool down, bool matchCase) const {
  if (text.empty() || rows_.empty()) return -1;
  const size_t count = rows_.size();
  size_t first = 0;
  if (after >= 0 && static_cast<size_t>(after) < count) {
    first = down ? (static_cast<size_t>(after) + 1) % count : (static_cast<size_t>(after) + count - 1) % count;
  } else if (!down) {
    first = count - 1;
  }
  return FindFrom(first, down ? 1 : -1, count, 1,
                  [&](const std::wstring& name) { return Contains(name, text, matchCase); });
}

std::string ListViewExports::RowText(int row) const {
  std::string text;
  for (int column = 0; column < kColumnCount; ++column) {
    if (column > 0) text += '\t';
    text += Cell(row, column);
  }
  return text;
}

std::string ListViewExports::AllRowsText() const {
  std::string text;
  for (int column = 0; column < kColumnCount; ++column) {
    if (column > 0) text += '\t';
    text += AnsiFromUtf8(kColumnHeaders[column]);
  }
  text += "\r\n";
  for (size_t row = 0; row < rows_.size(); ++row) text += RowText(static_cast<int>(row)) + "\r\n";
  return text;
}

void ListViewExports::FillDisplayInfo(NMLVDISPINFOW& info) const {
  LVITEMW& item = info.item;
  if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
  const std::string cell(Cell(item.iItem, item.iSubItem));
  // Names are bytes of the ANSI code page; the other columns are ASCII.
  const std::wstring wide = item.iSubItem == 1 ? WideFromAnsi(cell) : WideFromUtf8(cell);
  const size_t count = std::min(wide.size(), static_cast<size_t>(item.cchTextMax) - 1);
  wide.copy(item.pszText, count);
  item.pszText[count] = L'\0';
}

}  // namespace kestrivo
