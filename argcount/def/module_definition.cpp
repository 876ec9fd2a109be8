#include "argcount/def/module_definition.h"

#include <vector>

#include "argcount/def/def_file.h"
#include "argcount/loader/module_image.h"
#include "image/file_name.h"

namespace kestrivo {

namespace {

// The file position of an RVA, as the listing reads it.
int32_t FilePosition(const RvaDeltaIndex& delta, int32_t rva) {
  return static_cast<int32_t>(static_cast<uint32_t>(int64_t{rva} - delta.Delta(rva)));
}

// What the export directory alone tells of an export: a forwarder (its RVA
// lies inside the directory) or data (outside every executable section, as
// `sections` covers them). The precise analysis says the same of i386 files;
// this holds for any file.
DefExport::Kind KindOf(const ImageState& state, const FirstCover& sections, int32_t functionRva) {
  const IMAGE_DATA_DIRECTORY& directory = DataDirectories(state)[0];
  const int64_t rva = static_cast<uint32_t>(functionRva);
  const int64_t start = static_cast<uint32_t>(directory.VirtualAddress);
  if (rva >= start && rva < start + static_cast<uint32_t>(directory.Size)) return DefExport::Kind::kForwarder;
  const int32_t section = sections.Find(rva).index;
  return section >= 0 && IsCodeSection(state.Sections[static_cast<size_t>(section)]) ? DefExport::Kind::kCode
                                                                                     : DefExport::Kind::kData;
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
  const FirstCover sections(MemorySpans(state.Sections));  // once per file: hostile files have 65,535 sections

  estimator.BeginListing(file.Map(), path);
  std::vector<DefExport> exports;
  ExportEntry entry = FirstExportEntry(file);
  for (int64_t i = 0; i < tables->nameCount; ++i) {
    ReadExportEntry(file, *tables, delta, i, entry);
    DefExport e;
    e.name = std::string(entry.name);
    e.ordinal = tables->ordinalBase + entry.ordinalIndex;
    e.kind = KindOf(state, sections, entry.functionRva);
    if (e.kind == DefExport::Kind::kForwarder) {
      ImageFile reader = file;
      std::string_view target;
      if (reader.Seek(FilePosition(delta, entry.functionRva)) && reader.ReadText(target, kMaxExportNameLength))
        e.forwarder = std::string(target);
    } else if (e.kind == DefExport::Kind::kCode) {
      const PreciseAnswer answer = estimator.Answer(entry.name, static_cast<uint32_t>(i));
      if (answer.kind == PreciseAnswer::Kind::kUnknown) e.kind = DefExport::Kind::kUnknown;
      e.stackBytes = answer.stackBytes;
      if (answer.convention == PreciseAnswer::Convention::kFastcall) e.registerBytes = 8;
    }
    exports.push_back(std::move(e));
  }
  definition.outcome.rows = static_cast<int>(exports.size());
  definition.outcome.result = exports.empty() ? ListingOutcome::kNoNamedExports : ListingOutcome::kListed;
  definition.text = WriteDefFile(FileNameOf(path, true), exports, state.Format == ImageFormat::kPe32Plus);
  return definition;
}

}  // namespace kestrivo
