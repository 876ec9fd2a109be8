#include "app/exports_view_win32.h"

#include <algorithm>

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

void ListViewExports::Attach(HWND list) {
  list_ = list;
  Clear();
}

void ListViewExports::Clear() {
  // The list must not ask for rows that are gone, e.g. while an error box repaints.
  if (list_) SendMessageW(list_, LVM_SETITEMCOUNT, 0, 0);
  std::vector<int32_t>().swap(counts_);
  std::vector<ExportEntry>().swap(checkpoints_);
  tables_.reset();
  delta_.reset();
  file_.Close();
  lastRow_ = -1;
}

void ListViewExports::BeginRows(const ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta) {
  file_ = ImageFile::FromMap(file.Map());
  tables_ = tables;
  delta_ = delta;
  checkpoints_.reserve(static_cast<size_t>(tables.nameCount / kRowsPerCheckpoint + 1));
  checkpoints_.push_back(FirstExportEntry(file_));
  lastRow_ = -1;
}

void ListViewExports::Row(const ListedExport& row) {
  // Rows come in order from 0; one out of step leaves the rows without texts.
  if (!tables_ || row.carried == nullptr || row.nameIndex != static_cast<int64_t>(counts_.size())) tables_.reset();
  counts_.push_back(row.args ? *row.args : kNoCount);
  // The values before every kRowsPerCheckpoint-th row are those after the row before it.
  if (tables_ && (row.nameIndex + 1) % kRowsPerCheckpoint == 0) checkpoints_.push_back(*row.carried);
}

void ListViewExports::ShowRows() {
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

std::optional<ListedExport> ListViewExports::RowAt(int row) const {
  const ExportEntry* entry = EntryOf(row);
  if (!entry) return std::nullopt;
  const int32_t count = counts_[static_cast<size_t>(row)];
  return RowOf(*entry, *delta_, row, count == kNoCount ? std::nullopt : std::optional<int32_t>(count));
}

std::string ListViewExports::Cell(int row, int column) const {
  const std::optional<ListedExport> listed = RowAt(row);
  if (!listed || column < 0 || column >= kColumnCount) return {};
  if (column == 1 && undecorated_) {
    if (std::optional<std::string> text = Undecorate(listed->name)) return std::move(*text);
  }
  return std::string(RowTexts(*listed)[column]);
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
