#include "app/exports_view_win32.h"

#include <algorithm>
#include <charconv>

#include "app/text.h"
#include "image/escaped_name.h"
#include "argcount/names/undecorate.h"

namespace kestrivo {
namespace {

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
  ClearRows();
}

void ListViewExports::ClearRows() {
  // The list must not ask for rows that are gone, e.g. while an error box repaints.
  if (list_) SendMessageW(list_, LVM_SETITEMCOUNT, 0, 0);
  std::vector<int32_t>().swap(counts_);
  std::vector<ExportEntry>().swap(checkpoints_);
  tables_.reset();
  delta_.reset();
  file_.Close();
  keptRows_ = 0;
  lastRow_ = -1;
}

int ListViewExports::AppendRow(std::string_view) {
  counts_.push_back(kNoCount);
  return static_cast<int>(counts_.size()) - 1;
}

void ListViewExports::SetCellText(int row, int column, std::string_view text) {
  // Only the argument count is kept; the walk's other texts are made again from the file.
  if (column != 2 || row < 0 || static_cast<size_t>(row) >= counts_.size()) return;
  int32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  counts_[static_cast<size_t>(row)] = error == std::errc() && end == text.data() + text.size() ? count : kNoCount;
}

int ListViewExports::RowCount() { return static_cast<int>(counts_.size()); }

void ListViewExports::SetStatusText(int part, std::string_view text) {
  if (part < 0 || part >= kStatusPartCount || !statusBar_) return;
  const std::wstring wide = WideFromUtf8(text);
  SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(wide.c_str()));
}

void ListViewExports::ShowError(std::string_view text) { pendingError_ = std::string(text); }

std::optional<std::string> ListViewExports::TakePendingError() {
  std::optional<std::string> error = std::move(pendingError_);
  pendingError_.reset();
  return error;
}

void ListViewExports::KeepFile(std::shared_ptr<const FileMap> file, const ImageState& state) {
  file_ = ImageFile::FromMap(std::move(file));
  if (!file_.IsOpen()) return;
  delta_.emplace(state.Sections);
  tables_ = FindExportTables(file_, state, *delta_);
  if (!tables_) return;
  checkpoints_.reserve(static_cast<size_t>(tables_->nameCount / kRowsPerCheckpoint + 1));
  kept_ = FirstExportEntry(file_);
  keptRows_ = 0;
  lastRow_ = -1;
}

void ListViewExports::KeepRow(int64_t row) {
  if (!tables_) return;
  // Rows come in order from 0; one out of step leaves the rows without texts.
  if (row != keptRows_) {
    tables_.reset();
    return;
  }
  if (row % kRowsPerCheckpoint == 0) checkpoints_.push_back(kept_);
  ReadExportEntry(file_, *tables_, *delta_, row, kept_);
  ++keptRows_;
}

void ListViewExports::ShowRows() {
  // Every row must have been kept, or none can be made again.
  if (keptRows_ != static_cast<int64_t>(counts_.size())) tables_.reset();
  if (list_) SendMessageW(list_, LVM_SETITEMCOUNT, counts_.size(), 0);
}

const ExportEntry* ListViewExports::EntryOf(int row) const {
  if (!tables_ || row < 0 || static_cast<size_t>(row) >= counts_.size()) return nullptr;
  if (row == lastRow_) return &last_;
  int64_t next = lastRow_ + 1;
  // Go on from the row made last when it lies shortly before; else start at
  // the checkpoint before the row.
  if (lastRow_ < 0 || row < lastRow_ || row - lastRow_ > kRowsPerCheckpoint) {
    const size_t checkpoint = static_cast<size_t>(row / kRowsPerCheckpoint);
    last_ = checkpoints_[checkpoint];
    next = static_cast<int64_t>(checkpoint) * kRowsPerCheckpoint;
  }
  for (; next <= row; ++next) ReadExportEntry(file_, *tables_, *delta_, next, last_);
  lastRow_ = row;
  return &last_;
}

std::string ListViewExports::Cell(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= counts_.size()) return {};
  if (column == 2) {
    const int32_t count = counts_[static_cast<size_t>(row)];
    return count == kNoCount ? std::string() : std::to_string(count);
  }
  const ExportEntry* entry = EntryOf(row);
  if (!entry) return {};
  // The walk's texts of columns 0, 1, 3 and 4 (image/export_listing.cpp).
  switch (column) {
    case 0:
      return Hex4(uint32_t{entry->ordinalIndex} + 1);
    case 1:
      if (undecorated_) {
        if (std::optional<std::string> text = Undecorate(entry->name)) return std::move(*text);
      }
      return std::string(entry->name);
    case 3:
      return Hex8(static_cast<uint32_t>(entry->functionRva));
    case 4:
      return Hex8(static_cast<uint32_t>(int64_t{entry->functionRva} - delta_->Delta(entry->functionRva)));
    default:
      return {};
  }
}

void ListViewExports::ShowUndecoratedNames(bool on) {
  undecorated_ = on;
  if (list_) InvalidateRect(list_, nullptr, TRUE);
}

template <typename Match>
int ListViewExports::FindIn(size_t begin, size_t end, int column, bool last, Match match) const {
  std::wstring cell;
  int found = -1;
  for (size_t row = begin; row < end; ++row) {
    WideFromAnsi(Cell(static_cast<int>(row), column), cell);
    if (!match(cell)) continue;
    found = static_cast<int>(row);
    if (!last) break;
  }
  return found;
}

int ListViewExports::FindRow(const NMLVFINDITEMW& request) const {
  const LVFINDINFOW& find = request.lvfi;
  if (!(find.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.psz || !*find.psz || counts_.empty()) return -1;
  const std::wstring wanted = find.psz;
  const bool partial = find.flags & LVFI_PARTIAL, wrap = find.flags & LVFI_WRAP;
  const size_t count = counts_.size();
  const size_t first = request.iStart >= 0 && static_cast<size_t>(request.iStart) < count ? request.iStart : 0;
  // From `from` to the end, then (when the list asks so) from the top.
  const auto findFrom = [&](size_t from, int column, const std::wstring& prefix) {
    const auto match = [&prefix, partial](const std::wstring& cell) {
      return partial ? StartsWithNoCase(cell, prefix) : cell.size() == prefix.size() && StartsWithNoCase(cell, prefix);
    };
    const int row = FindIn(from, count, column, false, match);
    return row >= 0 || !wrap ? row : FindIn(0, from, column, false, match);
  };
  if (const int byName = findFrom(first, 1, wanted); byName >= 0) return byName;
  if (const int byOrdinal = findFrom(first, 0, wanted); byOrdinal >= 0) return byOrdinal;
  // One letter typed again and again ("gg") steps through the names that start
  // with it; the list asks from the current row then, so go on from the next.
  if (partial && wanted.size() > 1 && wanted.find_first_not_of(wanted[0]) == std::wstring::npos) {
    return findFrom((first + 1) % count, 1, wanted.substr(0, 1));
  }
  return -1;
}

int ListViewExports::FindName(const std::wstring& text, int after, bool down, bool matchCase) const {
  if (text.empty() || counts_.empty()) return -1;
  const size_t count = counts_.size();
  const bool selected = after >= 0 && static_cast<size_t>(after) < count;
  const auto match = [&](const std::wstring& name) { return Contains(name, text, matchCase); };
  // Rows are made going down, so going up looks for the last match above the
  // row, then for the last one below it.
  if (down) {
    const size_t first = selected ? static_cast<size_t>(after) + 1 : 0;
    const int row = FindIn(first, count, 1, false, match);
    return row >= 0 ? row : FindIn(0, std::min(first, count), 1, false, match);
  }
  const size_t above = selected ? static_cast<size_t>(after) : count;
  const int row = FindIn(0, above, 1, true, match);
  return row >= 0 ? row : FindIn(above, count, 1, true, match);
}

int ListViewExports::FindExactName(const std::string& name) const {
  for (size_t row = 0; row < counts_.size(); ++row) {
    const ExportEntry* entry = EntryOf(static_cast<int>(row));
    if (!entry) return -1;
    if (entry->name == name) return static_cast<int>(row);
  }
  return -1;
}

std::wstring ListViewExports::RowText(int row) const {
  std::wstring text, cell;
  std::string escaped;
  for (int column = 0; column < kColumnCount; ++column) {
    if (column > 0) text += L'\t';
    escaped.clear();
    AppendEscaped(escaped, Cell(row, column));
    WideFromAnsi(escaped, cell);
    text += cell;
  }
  return text;
}

std::wstring ListViewExports::AllRowsText() const {
  std::wstring text;
  for (int column = 0; column < kColumnCount; ++column) {
    if (column > 0) text += L'\t';
    text += WideFromUtf8(ui::kColumnHeaders[column]);
  }
  text += L"\r\n";
  for (size_t row = 0; row < counts_.size(); ++row) text += RowText(static_cast<int>(row)) + L"\r\n";
  return text;
}

void ListViewExports::FillDisplayInfo(NMLVDISPINFOW& info) const {
  LVITEMW& item = info.item;
  if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
  const std::string cell = Cell(item.iItem, item.iSubItem);
  // Names are bytes of the ANSI code page; the other columns are ASCII.
  const std::wstring wide = item.iSubItem == 1 ? WideFromAnsi(cell) : WideFromUtf8(cell);
  const size_t count = std::min(wide.size(), static_cast<size_t>(item.cchTextMax) - 1);
  wide.copy(item.pszText, count);
  item.pszText[count] = L'\0';
}

}  // namespace kestrivo
