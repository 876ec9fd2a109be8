#include "image/export_listing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include "argcount/stack_args.h"

namespace kestrivo {

namespace {

// printf's "%.<minDigits>X" of a 32-bit pattern, written into a small buffer
// without printf: three of these per row were a large part of a long listing.
class HexText {
 public:
  HexText(uint32_t value, int minDigits) {
    // All eight digits, a byte's two at a time from a table; the view starts
    // at the first digit that counts or that minDigits keeps.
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
  std::string_view View() const { return {digits_ + first_, static_cast<size_t>(8 - first_)}; }

 private:
  char digits_[8];
  int first_;  // digits_[first_..7] are shown
};

// A signed 32-bit value in decimal, as std::to_string gives it.
class DecimalText {
 public:
  explicit DecimalText(int32_t value) : end_(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr) {}
  std::string_view View() const { return {digits_, static_cast<size_t>(end_ - digits_)}; }

 private:
  char digits_[12];
  char* end_;
};

}  // namespace

std::string Hex4(uint32_t value) { return std::string(HexText(value, 4).View()); }

std::string Hex8(uint32_t value) { return std::string(HexText(value, 8).View()); }

namespace {

// A file position formed exactly and reduced to its low 32 bits.
int32_t Position32(int64_t exact) { return static_cast<int32_t>(static_cast<uint32_t>(exact)); }

// Asks early for the string of name-table entry `k`, read through `ahead` so
// that the walk's own position stays put. A table whose names lie scattered
// over a large file otherwise has every row wait for memory in turn.
void PrefetchName(ImageFile& ahead, int64_t names, int64_t k, const RvaDeltaIndex& delta) {
  int32_t nameRva = 0;
  if (ahead.Seek(Position32(names + 4 * k)) && ahead.ReadDword(nameRva))
    ahead.Prefetch(Position32(int64_t{nameRva} - delta.Delta(nameRva)));
}

void WalkExports(ImageFile& file, const std::string& path, ExportsView& view, ImageState& state,
                 const ListingOptions& options) {
  if (!ReadImageHeaders(file, state)) return;
  const IMAGE_DATA_DIRECTORY& exportEntry = state.NtHeaders.OptionalHeader.DataDirectory[0];
  if (exportEntry.Size <= 0) return;

  const RvaDeltaIndex delta(state.Sections);
  file.Seek(Position32(int64_t{exportEntry.VirtualAddress} - delta.Delta(exportEntry.VirtualAddress)));
  uint8_t bytes[sizeof(IMAGE_EXPORT_DIRECTORY)];
  if (file.ReadBytes(bytes, sizeof bytes) < sizeof bytes) return;
  IMAGE_EXPORT_DIRECTORY directory;
  std::memcpy(&directory, bytes, sizeof bytes);
  if (directory.Name == 0) return;

  const int64_t ordinals = int64_t{directory.AddressOfNameOrdinals} - delta.Delta(directory.AddressOfNameOrdinals);
  const int64_t functions = int64_t{directory.AddressOfFunctions} - delta.Delta(directory.AddressOfFunctions);
  const int64_t names = int64_t{directory.AddressOfNames} - delta.Delta(directory.AddressOfNames);

  // Every name takes a 4-byte entry of the name table, so a file holds at most
  // size / 4 names; a larger count is a damaged or hostile header.
  const int64_t nameCount = std::min<int64_t>(directory.NumberOfNames, static_cast<int64_t>(file.Size() / 4));

  std::unique_ptr<StackArgEstimator> estimator;
  if (options.estimateArgs && nameCount > 0) {
    ModuleFinder find = options.findModule ? options.findModule
                                           : FolderModuleFinder({FolderOf(path), SystemModuleFolder()});
    estimator = std::make_unique<StackArgEstimator>(file.Map(), std::move(find));
  }

  // The names of a real DLL are distinct strings stored in the file, so together
  // they hold fewer bytes than the file. Hostile tables point many entries into
  // one long zero-free run (every name megabytes long) or repeat a long name;
  // the names shown are therefore cut to kMaxExportNameLength each and so that
  // all of them together hold at most the file's size in bytes, which keeps
  // reading and showing them linear in the file's size.
  uint64_t nameBytesLeft = file.Size();

  // Carried from one name to the next: a read that fails keeps the previous
  // value. The name is read in place: the file stays open for the whole walk.
  uint16_t ordinalIndex = 0;
  int32_t functionRva = 0;
  int32_t nameRva = 0;
  std::string_view name;
  // Names are asked for this many rows before they are read.
  constexpr int64_t kPrefetchDistance = 32;
  ImageFile ahead = file;
  for (int64_t k = 0; k < std::min(nameCount, kPrefetchDistance); ++k) PrefetchName(ahead, names, k, delta);
  for (int64_t i = 0; i < nameCount; ++i) {
    if (i + kPrefetchDistance < nameCount) PrefetchName(ahead, names, i + kPrefetchDistance, delta);
    file.Seek(Position32(ordinals + 2 * i));
    file.ReadWord(ordinalIndex);
    file.Seek(Position32(functions + int64_t{4} * ordinalIndex));
    file.ReadDword(functionRva);
    file.Seek(Position32(names + 4 * i));
    file.ReadDword(nameRva);
    file.Seek(Position32(int64_t{nameRva} - delta.Delta(nameRva)));
    const size_t nameLimit = static_cast<size_t>(std::min<uint64_t>(nameBytesLeft, kMaxExportNameLength));
    file.ReadText(name, nameLimit);
    name = name.substr(0, nameLimit);  // a kept name
    nameBytesLeft -= name.size();

    const int row = view.AppendRow(HexText(uint32_t{ordinalIndex} + 1, 4).View());
    view.SetCellText(row, 1, name);
    if (estimator) {
      view.SetCellText(row, 2, DecimalText(estimator->EstimateStackArgs(name, static_cast<uint32_t>(i))).View());
    }
    view.SetCellText(row, 3, HexText(static_cast<uint32_t>(functionRva), 8).View());
    view.SetCellText(row, 4, HexText(static_cast<uint32_t>(int64_t{functionRva} - delta.Delta(functionRva)), 8).View());
  }
  view.SetStatusText(3, DecimalText(view.RowCount()).View());
}

}  // namespace

void ListExports(ImageFile& file, const std::string& path, ExportsView& view, ImageState& state,
                 const ListingOptions& options) {
  view.ClearRows();
  if (!file.IsOpen()) {
    view.ShowError(kCannotReadFile);
    return;
  }
  WalkExports(file, path, view, state, options);
  file.Close();
}

void ListExports(const std::string& path, ExportsView& view, ImageState& state, const ListingOptions& options) {
  ImageFile file = ImageFile::Open(path);
  ListExports(file, path, view, state, options);
}

}  // namespace kestrivo
