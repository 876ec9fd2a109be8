/*
 * Builds module-definition text for a PE image's named exports. DefineModule reads the headers,
 * finds the export tables, and turns each named export into a DefExport row marked as a forwarder,
 * code or data. Code exports take their stack byte count from the estimator, which must get
 * BeginListing before any Answer call. Before each step, outcome.result is set to the failure that
 * step would mean, so an early return reports the stage that stopped it.
 */
#include "argcount/module_definition.h"

#include <vector>

#include "argcount/def_file.h"
#include "image/file_name.h"

namespace kestrivo {

namespace {

constexpr uint32_t kSectionCode = 0x00000020, kSectionExecute = 0x20000000;

// The file position of an RVA, as the listing reads it.
int32_t FilePosition(const RvaDeltaIndex& delta, int32_t rva) {
  // Subtracts the section delta in 64 bits, then truncates to 32. For example, RVA 0x3000 with
  // delta 0x2C00 gives file position 0x400.
  return static_cast<int32_t>(static_cast<uint32_t>(int64_t{rva} - delta.Delta(rva)));
}

// What the export directory alone tells of an export: a forwarder (its RVA
// lies inside the directory) or data (outside every executable section).
// The precise analysis says the same of i386 files; this holds for any file.
DefExport::Kind KindOf(const ImageState& state, int32_t functionRva) {
  const IMAGE_DATA_DIRECTORY& directory = DataDirectories(state)[0];
  const int64_t rva = static_cast<uint32_t>(functionRva);
  const int64_t start = static_cast<uint32_t>(directory.VirtualAddress);
  // The range is half-open. With the directory at 0x5000 and size 0x200, RVA 0x5100 is a
  // forwarder, but 0x5200 is not.
  if (rva >= start && rva < start + static_cast<uint32_t>(directory.Size)) return DefExport::Kind::Forwarder;
  for (const IMAGE_SECTION_HEADER& s : state.Sections) {
    const int64_t from = static_cast<uint32_t>(s.VirtualAddress);
    // A VirtualSize of zero falls back to the raw data size.
    const int64_t size = static_cast<uint32_t>(s.Misc.VirtualSize != 0 ? s.Misc.VirtualSize : s.SizeOfRawData);
    if (rva >= from && rva < from + size) {
      // Either the code flag or the execute flag is enough to mark the export as code.
      return (s.Characteristics & (kSectionCode | kSectionExecute)) != 0 ? DefExport::Kind::Code
                                                                         : DefExport::Kind::Data;
    }
  }
  // An RVA that lies in no section counts as data.
  return DefExport::Kind::Data;
}

}  // namespace

ModuleDefinition DefineModule(const std::string& path, PreciseArgEstimator& estimator) {
  ModuleDefinition definition;
  ImageFile file = ImageFile::Open(path);
  if (!file.IsOpen()) return definition;
  ImageState state;
  definition.outcome.result = ListingOutcome::kNotPeImage;
  if (!ReadImageHeaders(file, state)) return definition;
  definition.outcome.format = state.Format;
  definition.outcome.result = ListingOutcome::kNoExportTable;
  const RvaDeltaIndex delta(state.Sections);
  const std::optional<ExportTables> tables = FindExportTables(file, state, delta);
  if (!tables) return definition;

  estimator.BeginListing(file.Map(), path);
  std::vector<DefExport> exports;
  ExportEntry entry = FirstExportEntry(file);
  for (int64_t i = 0; i < tables->nameCount; ++i) {
    ReadExportEntry(file, *tables, delta, i, entry);
    DefExport e;
    e.name = std::string(entry.name);
    // With ordinal base 1 and index 4, the ordinal is 5.
    e.ordinal = tables->ordinalBase + entry.ordinalIndex;
    e.kind = KindOf(state, entry.functionRva);
    if (e.kind == DefExport::Kind::Forwarder) {
      ImageFile reader = file;
      std::string_view target;
      // If the seek or the read fails, the forwarder stays empty.
      if (reader.Seek(FilePosition(delta, entry.functionRva)) && reader.ReadText(target, kMaxExportNameLength))
        e.forwarder = std::string(target);
    } else if (e.kind == DefExport::Kind::Code) {
      const PreciseAnswer answer = estimator.Answer(entry.name, static_cast<uint32_t>(i));
      // An Unknown answer downgrades the row, but its stackBytes are still copied.
      if (answer.kind == PreciseAnswer::Unknown) e.kind = DefExport::Kind::Unknown;
      e.stackBytes = answer.stackBytes;
    }
    exports.push_back(std::move(e));
  }
  definition.outcome.rows = static_cast<int>(exports.size());
  definition.outcome.result = exports.empty() ? ListingOutcome::kNoNamedExports : ListingOutcome::kListed;
  // The final argument is true only for PE32+ images.
  definition.text = WriteDefFile(FileNameOf(path, true), exports, state.Format == ImageFormat::kPe32Plus);
  return definition;
}

}  // namespace kestrivo
