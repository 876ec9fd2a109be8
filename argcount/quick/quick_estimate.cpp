#include "argcount/quick/quick_estimate.h"

#include <utility>

#include "argcount/loader/forwarders.h"

#include "image/file_name.h"
#include "image/work_counts.h"

namespace kestrivo {

QuickArgEstimator::QuickArgEstimator(ModuleFinder findModule) : findModule_(std::move(findModule)) {}

void QuickArgEstimator::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listingFinder_ = findModule_ ? findModule_ : DefaultModuleFinder(std::string(path));
  sizeBound_ = file ? static_cast<int64_t>(file->Size()) : 0;
  listed_ = Module{ModuleImage::Load(std::move(file)), {}};
  forwardTargets_.clear();
  byFirstEntry_.Clear();
  // Every function may need its own first code windows, and a search through real
  // code or data passes each 100-byte stretch of the file about once more: a
  // budget of 65,536 functions (16-bit ordinals) plus one code window per 100 bytes
  // holds for any real DLL, while hostile code that would make every estimate
  // walk to the size bound still ends in time proportional to the file. Real
  // code repeats its instruction shapes, so the same budget of full decodes
  // is more than 20 times what any DLL here needs.
  codeWindowMemo_ = CodeWindowMemo{};
  codeWindowMemo_.windowsLeft = 65536 + sizeBound_ / kCodeWindowLength;
  codeWindowMemo_.fullDecodesLeft = codeWindowMemo_.windowsLeft;
}

QuickArgEstimator::Module* QuickArgEstimator::ModuleNamed(const std::string& moduleName) {
  const std::string fileName = ModuleFileName(moduleName);
  const std::string key = LowerAscii(fileName);
  auto it = forwardTargets_.find(key);
  if (it == forwardTargets_.end()) {
    Module module;
    if (listingFinder_) module.image = ModuleImage::Load(listingFinder_(fileName));
    it = forwardTargets_.emplace(key, std::move(module)).first;
  }
  return it->second.image ? &it->second : nullptr;
}

int32_t QuickArgEstimator::EstimateStackArgs(std::string_view exportName) {
  if (listed_.image == nullptr) return 0;
  return EstimateFrom(&listed_, listed_.image->FindExport(exportName));
}

int32_t QuickArgEstimator::EstimateStackArgs(std::string_view, std::string_view exportName, uint32_t nameIndex) {
  if (listed_.image == nullptr) return 0;
  const std::optional<uint32_t> entry = listed_.image->FirstEntryNamed(exportName, nameIndex);
  if (!entry) return 0;
  return byFirstEntry_.Get(*entry, nameIndex, [this](uint32_t first) {
    return EstimateFrom(&listed_, listed_.image->TargetOfNameIndex(first));
  });
}

int32_t QuickArgEstimator::EstimateFrom(Module* module, ExportTarget target) {
  ++workCounts.answersMade;
  const auto code = FollowForwarders<Module*>(
      module, std::move(target), [this](const std::string& name) { return ModuleNamed(name); },
      [](Module* named) -> const ModuleImage& { return *named->image; }, nullptr);
  if (!code) return 0;

  // Same code, same answer.
  Module& owner = *code->first;
  const uint32_t rva = code->second.rva;
  const auto [it, isNew] = owner.argsByRva.try_emplace(rva, 0);
  if (isNew) it->second = StackArgsFromCode(*owner.image, rva, sizeBound_, &codeWindowMemo_);
  return it->second;
}

}  // namespace kestrivo
