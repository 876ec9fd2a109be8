#pragma once
// Turns a PE file into the rows of the exports list: one row per exported
// name, in name-table order, with ordinal, name, argument count, RVA and file
// offset. The walk reaches its window only through ExportsView, so the same
// code drives the GUI list, the command-line lister and the tests; the
// argument counts come from the estimator its caller hands it.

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

class ExportsView {
 public:
  virtual ~ExportsView() = default;
  virtual void ClearRows() = 0;
  // Adds a row with `text` in column 0 and the others empty; returns its index.
  // Texts are handed over for the length of the call: a view keeps copies.
  virtual int AppendRow(std::string_view text) = 0;
  virtual void SetCellText(int row, int column, std::string_view text) = 0;
  virtual int RowCount() = 0;
  // A part outside the status bar's parts is ignored.
  virtual void SetStatusText(int part, std::string_view text) = 0;
  // A message box with the caption "信息：" and the stop icon.
  virtual void ShowError(std::string_view text) = 0;
};

// The message shown when a file cannot be opened.
inline constexpr const char* kCannotReadFile = "无法读取文件内容";

// How a listing ended, so that an empty list can say why.
struct ListingOutcome {
  enum Result {
    kCannotOpen,      // the file could not be opened (the message box was shown)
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

// Lists the exports of the file at `path` (UTF-8) into `view`, refilling
// `state`. A null `estimator` leaves the argument column empty.
ListingOutcome ListExports(const std::string& path, ExportsView& view, ImageState& state, ArgEstimator* estimator);

// The same walk over a file that is already open (fuzzing, in-memory tests).
ListingOutcome ListExports(ImageFile& file, const std::string& path, ExportsView& view, ImageState& state,
                           ArgEstimator* estimator);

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

// What the walk carries from one name to the next: a read that fails keeps the
// previous name's value. `name` lies in the open file.
struct ExportEntry {
  uint16_t ordinalIndex = 0;
  int32_t functionRva = 0;
  int32_t nameRva = 0;
  std::string_view name;
  uint64_t nameBytesLeft = 0;  // of the total the shown names may hold (NameBudget)
};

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

// "%.4X" and "%.8X" of a 32-bit pattern.
std::string Hex4(uint32_t value);
std::string Hex8(uint32_t value);

}  // namespace kestrivo
