#include "argcount/def/module_definition.h"

#include <vector>

#include "argcount/def/def_file.h"
#include "argcount/loader/module_image.h"
#include "image/file_name.h"

namespace kestrivo {

namespace {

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

// Takes the walk's rows as .def exports: the ordinal is the directory's
// Base + the function's index, forwarders are read where their RVA lies, and
// code gets the precise answer of its row.
class DefinitionRows final : public ExportRows {
 public:
  DefinitionRows(const std::string& path, const ImageState& state, PreciseArgEstimator& estimator)
      : path_(path), state_(state), estimator_(estimator) {}

  void BeginRows(const ImageFile& file, const ExportTables& tables, const RvaDeltaIndex&) override {
    file_ = file;
    ordinalBase_ = tables.ordinalBase;
    sections_.emplace(MemorySpans(state_.Sections));  // once per file: hostile files have 65,535 sections
    estimator_.BeginListing(file.Map(), path_);
  }

  void Row(const ListedExport& row) override {
    DefExport e;
    e.name = std::string(row.name);
    e.ordinal = ordinalBase_ + row.ordinalIndex;
    e.kind = KindOf(state_, *sections_, static_cast<int32_t>(row.rva));
    if (e.kind == DefExport::Kind::kForwarder) {
      ImageFile reader = file_;
      std::string_view target;
      if (reader.Seek(static_cast<int32_t>(row.offset)) && reader.ReadText(target, kMaxExportNameLength))
        e.forwarder = std::string(target);
    } else if (e.kind == DefExport::Kind::kCode) {
      const PreciseAnswer answer = estimator_.Answer(row.name, static_cast<uint32_t>(row.nameIndex));
      if (answer.kind == PreciseAnswer::Kind::kUnknown) e.kind = DefExport::Kind::kUnknown;
      e.stackBytes = answer.stackBytes;
      if (answer.convention == PreciseAnswer::Convention::kFastcall) e.registerBytes = 8;
    }
    exports.push_back(std::move(e));
  }

  std::vector<DefExport> exports;

 private:
  const std::string& path_;
  const ImageState& state_;
  PreciseArgEstimator& estimator_;
  ImageFile file_;
  uint32_t ordinalBase_ = 0;
  std::optional<FirstCover> sections_;
};

}  // namespace

ModuleDefinition DefineModule(const std::string& path, PreciseArgEstimator& estimator) {
  ModuleDefinition definition;
  ImageState state;
  DefinitionRows rows(path, state, estimator);
  definition.outcome = ListExports(path, rows, state, nullptr);
  if (definition.outcome.result == ListingOutcome::kListed)
    definition.text = WriteDefFile(FileNameOf(path, true), rows.exports, state.Format == ImageFormat::kPe32Plus);
  return definition;
}

}  // namespace kestrivo
