#pragma once
// Turns a PE file into the rows of the exports list: one row per exported
// name, in name-table order, with ordinal, name, argument count, RVA and file
// offset. The walk hands each row, typed, to an ExportRows, so the same code
// drives the GUI list, the command-line printers and the tests; RowTexts
// makes a row's five texts for all of them. The argument counts come from the
// estimator its caller hands it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/arg_estimator.h"
#include "image/image_state.h"

namespace kestrivo {

// The five texts of one row, by column: ordinal, name, arguments, RVA, offset.
struct ExportRow {
  std::string ordinal, name, args, rva, offset;
};

// What the walk carries from one name to the next: a read that fails keeps the
// previous name's value. `name` lies in the open file.
struct ExportEntry {
  uint16_t ordinalIndex = 0;
  int32_t functionRva = 0;
  int32_t nameRva = 0;
  std::string_view name;
  uint64_t nameBytesLeft = 0;  // of the total the shown names may hold (NameBudget)
};

// One row of the exports list as the walk reads it: what its five columns are
// made of (RowTexts makes the texts).
struct ListedExport {
  int64_t nameIndex = 0;        // the name-table entry it was read from (0-based): the row's number
  uint16_t ordinalIndex = 0;    // the function's index in the function table
  std::string_view name;        // bytes of the listed file, valid for the length of the call
  uint32_t rva = 0;             // the function's RVA
  uint32_t offset = 0;          // where that RVA lies in the file (low 32 bits)
  std::optional<int32_t> args;  // the estimate; none when the listing has no estimator
  // The walk's carried values after this row, from which a consumer that
  // makes rows again later reads the next ones (ReadExportEntry).
  const ExportEntry* carried = nullptr;
};

// Where the three tables of an export directory lie in its file, and how many
// names the walk takes from them.
struct ExportTables {
  int64_t ordinals = 0;   // AddressOfNameOrdinals: 16-bit indexes into the functions
  int64_t functions = 0;  // AddressOfFunctions: function RVAs
  int64_t names = 0;      // AddressOfNames: name RVAs
  int64_t nameCount = 0;
  int64_t claimedNameCount = 0;  // NumberOfNames as the directory says it (signed)
  // The directory's Base: an export's ordinal is Base + its index. The list
  // shows index + 1; a module-definition file needs the ordinal itself.
  uint32_t ordinalBase = 0;
};

// What takes the walk's rows: the GUI list, the command-line printers, the tests.
class ExportRows {
 public:
  virtual ~ExportRows() = default;
  // Before the first row of a file that has export tables: the open file (its
  // map may be kept) and where the tables lie, for a consumer that reads rows
  // again later with ReadExportEntry, from FirstExportEntry.
  virtual void BeginRows(const ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta) {
    (void)file, (void)tables, (void)delta;
  }
  // Each row, in name-table order.
  virtual void Row(const ListedExport& row) = 0;
};

// How a listing ended, so that an empty list can say why.
struct ListingOutcome {
  enum Result {
    kCannotOpen,      // the file could not be opened
    kNotPeImage,      // no "MZ"/"PE" headers, or headers cut short
    kNoExportTable,   // a PE image without a usable export directory
    kNoNamedExports,  // an export directory that names nothing (ordinal-only exports)
    kListed,          // the walk ran over at least one name
  } result = kCannotOpen;
  ImageFormat format = ImageFormat::kPe32;  // meaningful from kNoExportTable on
  int rows = 0;
  // A damaged file is not a healthy one: kNoExportTable because the export
  // directory lies (partly) beyond the end of the file, as in a file cut short;
  // or, with rows, the name count the directory claims when it was more than
  // the file can hold and the walk took fewer (0 otherwise).
  bool exportTableOutsideFile = false;
  int64_t namesClaimed = 0;
};

// Lists the exports of the file at `path` (UTF-8) into `rows`, refilling
// `state`. A null `estimator` leaves the rows without an estimate. The rows
// handed over before a failure stay handed over: the outcome says how it ended.
ListingOutcome ListExports(const std::string& path, ExportRows& rows, ImageState& state, ArgEstimator* estimator);

// The same walk over a file that is already open (fuzzing, in-memory tests).
ListingOutcome ListExports(ImageFile& file, const std::string& path, ExportRows& rows, ImageState& state,
                           ArgEstimator* estimator);

// The export tables of a file whose headers are in `state`, or none when the
// file has no usable export directory (no entry, cut short, or no name);
// `outsideFile` (if given) then tells whether it was cut short.
std::optional<ExportTables> FindExportTables(ImageFile& file, const ImageState& state, const RvaDeltaIndex& delta,
                                             bool* outsideFile = nullptr);

// The entry the walk starts from.
ExportEntry FirstExportEntry(const ImageFile& file);

// The row reader: reads name-table entry `i` (0-based) into `entry`: its
// ordinal index, the function RVA, the name RVA and the name, each by a seek
// and a read. A list that makes its rows on demand from the still-open file
// re-reads them with it, from a copy of `entry` saved every few thousand rows
// (a failed read keeps the previous row's value, so row i depends on the rows
// before it).
void ReadExportEntry(ImageFile& file, const ExportTables& tables, const RvaDeltaIndex& delta, int64_t i,
                     ExportEntry& entry);

// The row read into `entry` from name-table entry `nameIndex`: the one place
// where a column's value is worked out of the tables (the offset is the RVA
// less its section's delta).
ListedExport RowOf(const ExportEntry& entry, const RvaDeltaIndex& delta, int64_t nameIndex,
                   std::optional<int32_t> args = std::nullopt);

// printf's "%.<minDigits>X" of a 32-bit pattern, in a buffer of its own:
// all eight digits, a byte's two at a time from a table, of which the view
// shows those that count or that minDigits keeps. Three per row: with
// std::to_chars and an upper-casing pass the walk over 16.9 million names took
// 0.6 s longer, digit by digit 0.05 s, against a bound of 2 s for the listing.
class HexText {
 public:
  HexText(uint32_t value, int minDigits);
  std::string_view View() const { return {digits_ + first_, static_cast<size_t>(8 - first_)}; }

 private:
  char digits_[8];
  int first_;  // digits_[first_..7] are shown
};

// A signed value in decimal, as std::to_string gives it.
class DecimalText {
 public:
  explicit DecimalText(int64_t value);
  std::string_view View() const { return {digits_, length_}; }

 private:
  char digits_[21];
  size_t length_;
};

// The five column texts of a row, the one place they are made: the ordinal
// is the function's index + 1 in at least four hex digits, the name its bytes
// as they are, the arguments in decimal (empty without an estimate), RVA and
// offset in eight hex digits. Each printer escapes the name as its format needs.
class RowTexts {
 public:
  static constexpr int kColumns = 5;
  explicit RowTexts(const ListedExport& row);
  // The text of `column` (0 to 4).
  std::string_view operator[](int column) const;

 private:
  HexText ordinal_, rva_, offset_;
  std::optional<DecimalText> args_;
  std::string_view name_;
};

// "%.4X" and "%.8X" of a 32-bit pattern.
std::string Hex4(uint32_t value);
std::string Hex8(uint32_t value);

}  // namespace kestrivo
