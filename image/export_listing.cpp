#include "image/export_listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "image/file_name.h"

namespace kestrivo {

namespace {

// A file position formed exactly and reduced to its low 32 bits.
int32_t Position32(int64_t exact) { return static_cast<int32_t>(static_cast<uint32_t>(exact)); }

// The names of a real DLL are distinct strings stored in the file, so together
// they hold fewer bytes than the file. Hostile tables point many entries into
// one long zero-free run (every name megabytes long) or repeat a long name;
// the names shown are therefore cut to kMaxExportNameLength each and so that
// all of them together hold at most the file's size in bytes, which keeps
// reading and showing them linear in the file's size.
size_t NameLimit(const ExportEntry& entry) {
  return static_cast<size_t>(std::min<uint64_t>(entry.nameBytesLeft, kMaxExportNameLength));
}

void SpendNameBytes(ExportEntry& entry) {
  entry.name = entry.name.substr(0, NameLimit(entry));  // a kept name may be longer than what is left
  entry.nameBytesLeft -= entry.name.size();
}

// Asks early for the string of name-table entry `k`, read through a reader of
// its own so that the walk's position stays put. A table whose names lie
// scattered over a large file otherwise has every row wait for memory in turn
// (16.9 million scattered names: 2.6 s without, 1.9 s with).
class NamePrefetcher {
 public:
  static constexpr int64_t kDistance = 32;  // rows ahead

  NamePrefetcher(const ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta)
      : ahead_(file), tables_(tables), delta_(delta) {
    for (int64_t k = 0; k < std::min(tables.nameCount, kDistance); ++k) Prefetch(k);
  }
  // Called before row `i` is read.
  void Advance(int64_t i) {
    if (i + kDistance < tables_.nameCount) Prefetch(i + kDistance);
  }

 private:
  void Prefetch(int64_t k) {
    int32_t nameRva = 0;
    if (ahead_.Seek(Position32(tables_.names + 4 * k)) && ahead_.ReadDword(nameRva))
      ahead_.Prefetch(Position32(int64_t{nameRva} - delta_.Delta(nameRva)));
  }

  ImageFile ahead_;
  const ExportTables& tables_;
  const RvaDeltaIndex& delta_;
};

ListingOutcome WalkExports(ImageFile& file, const std::string& path, ExportRows& rows, ImageState& state,
                           ArgEstimator* estimator) {
  // Headers, the export directory and its three tables.
  ListingOutcome outcome;
  outcome.result = ListingOutcome::kNotPeImage;
  if (!ReadImageHeaders(file, state)) return outcome;
  outcome.format = state.Format;
  outcome.result = ListingOutcome::kNoExportTable;
  const RvaDeltaIndex delta(state.Sections);
  const std::optional<ExportTables> tables = FindExportTables(file, state, delta, &outcome.exportTableOutsideFile);
  if (!tables) return outcome;

  rows.BeginRows(file, *tables, delta);
  if (estimator != nullptr && tables->nameCount > 0) estimator->BeginListing(file.Map(), path);
  const std::string fileName = FileNameOf(path, true);  // the same for every row
  ExportEntry entry = FirstExportEntry(file);
  NamePrefetcher prefetcher(file, *tables, delta);
  for (int64_t i = 0; i < tables->nameCount; ++i) {
    prefetcher.Advance(i);
    ReadExportEntry(file, *tables, delta, i, entry);
    std::optional<int32_t> args;
    if (estimator != nullptr) args = estimator->EstimateStackArgs(fileName, entry.name, static_cast<uint32_t>(i));
    rows.Row(RowOf(entry, delta, i, args));
  }
  outcome.rows = static_cast<int>(tables->nameCount);
  if (tables->claimedNameCount > tables->nameCount) outcome.namesClaimed = tables->claimedNameCount;
  outcome.result = tables->nameCount > 0 ? ListingOutcome::kListed : ListingOutcome::kNoNamedExports;
  return outcome;
}

}  // namespace

std::optional<ExportTables> FindExportTables(ImageFile& file, const ImageState& state, const RvaDeltaIndex& delta,
                                             bool* outsideFile) {
  const IMAGE_DATA_DIRECTORY& exportEntry = DataDirectories(state)[0];
  if (exportEntry.Size <= 0) return std::nullopt;

  file.Seek(Position32(int64_t{exportEntry.VirtualAddress} - delta.Delta(exportEntry.VirtualAddress)));
  uint8_t bytes[sizeof(IMAGE_EXPORT_DIRECTORY)];
  if (file.ReadBytes(bytes, sizeof bytes) < sizeof bytes) {
    if (outsideFile) *outsideFile = true;
    return std::nullopt;
  }
  IMAGE_EXPORT_DIRECTORY directory;
  std::memcpy(&directory, bytes, sizeof bytes);
  if (directory.Name == 0) return std::nullopt;

  ExportTables tables;
  tables.ordinals = int64_t{directory.AddressOfNameOrdinals} - delta.Delta(directory.AddressOfNameOrdinals);
  tables.functions = int64_t{directory.AddressOfFunctions} - delta.Delta(directory.AddressOfFunctions);
  tables.names = int64_t{directory.AddressOfNames} - delta.Delta(directory.AddressOfNames);
  // Every name takes a 4-byte entry of the name table, so a file holds at most
  // size / 4 names; a larger count is a damaged or hostile header.
  tables.claimedNameCount = directory.NumberOfNames;
  tables.nameCount = std::clamp<int64_t>(directory.NumberOfNames, 0, static_cast<int64_t>(file.Size() / 4));
  tables.ordinalBase = static_cast<uint32_t>(directory.Base);
  return tables;
}

ExportEntry FirstExportEntry(const ImageFile& file) {
  ExportEntry entry;
  entry.nameBytesLeft = file.Size();
  return entry;
}

void ReadExportEntry(ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta, int64_t i,
                     ExportEntry& entry) {
  file.Seek(Position32(tables.ordinals + 2 * i));
  file.ReadWord(entry.ordinalIndex);
  file.Seek(Position32(tables.functions + int64_t{4} * entry.ordinalIndex));
  file.ReadDword(entry.functionRva);
  file.Seek(Position32(tables.names + 4 * i));
  file.ReadDword(entry.nameRva);
  file.Seek(Position32(int64_t{entry.nameRva} - delta.Delta(entry.nameRva)));
  file.ReadText(entry.name, NameLimit(entry));
  SpendNameBytes(entry);
}

ListingOutcome ListExports(ImageFile& file, const std::string& path, ExportRows& rows, ImageState& state,
                           ArgEstimator* estimator) {
  if (!file.IsOpen()) return {};
  const ListingOutcome outcome = WalkExports(file, path, rows, state, estimator);
  file.Close();
  return outcome;
}

ListingOutcome ListExports(const std::string& path, ExportRows& rows, ImageState& state, ArgEstimator* estimator) {
  ImageFile file = ImageFile::Open(path);
  return ListExports(file, path, rows, state, estimator);
}

ListedExport RowOf(const ExportEntry& entry, const RvaDeltaIndex& delta, int64_t nameIndex,
                   std::optional<int32_t> args) {
  ListedExport row;
  row.nameIndex = nameIndex;
  row.ordinalIndex = entry.ordinalIndex;
  row.name = entry.name;
  row.rva = static_cast<uint32_t>(entry.functionRva);
  row.offset = static_cast<uint32_t>(int64_t{entry.functionRva} - delta.Delta(entry.functionRva));
  row.args = args;
  row.carried = &entry;
  return row;
}

HexText::HexText(uint32_t value, int minDigits) {
  static constexpr auto kPairs = [] {
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
      pairs[2 * b] = "0123456789ABCDEF"[b >> 4];
      pairs[2 * b + 1] = "0123456789ABCDEF"[b & 0xF];
    }
    return pairs;
  }();
  for (int k = 0; k < 4; ++k) std::memcpy(digits_ + 2 * k, &kPairs[2 * ((value >> (24 - 8 * k)) & 0xFF)], 2);
  const int significant = (32 - std::countl_zero(value) + 3) / 4;
  first_ = 8 - std::max(significant, minDigits);
}

DecimalText::DecimalText(int64_t value)
    : length_(static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr - digits_)) {}

RowTexts::RowTexts(const ListedExport& row)
    : ordinal_(uint32_t{row.ordinalIndex} + 1, 4), rva_(row.rva, 8), offset_(row.offset, 8), name_(row.name) {
  if (row.args) args_.emplace(*row.args);
}

std::string_view RowTexts::operator[](int column) const {
  switch (column) {
    case 0:
      return ordinal_.View();
    case 1:
      return name_;
    case 2:
      return args_ ? args_->View() : std::string_view();
    case 3:
      return rva_.View();
    case 4:
      return offset_.View();
    default:
      return {};
  }
}

std::string Hex4(uint32_t value) { return std::string(HexText(value, 4).View()); }

std::string Hex8(uint32_t value) { return std::string(HexText(value, 8).View()); }

}  // namespace kestrivo
