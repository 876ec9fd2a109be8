#include "argcount/precise/precise_args.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "argcount/loader/forwarders.h"
#include "argcount/loader/module_finder.h"
#include "argcount/names/mangled_names.h"
#include "argcount/names/undecorate.h"
#include "argcount/precise/walk.h"
#include "argcount/x86/x86_detail.h"
#include "image/file_name.h"
#include "image/work_counts.h"

namespace kestrivo {

PreciseAnalysis::SeenStates& PreciseAnalysis::SeenAtDepth(int depth) {
  while (seenByDepth_.size() <= static_cast<size_t>(depth)) seenByDepth_.push_back(std::make_unique<SeenStates>());
  SeenStates& seen = *seenByDepth_[static_cast<size_t>(depth)];
  seen.Clear();
  return seen;
}

PreciseAnalysis::PreciseAnalysis(std::vector<std::string> systemFolders, PreciseLimits limits)
    : systemFolders_(std::move(systemFolders)),
      limits_(limits),
      summaries_(std::make_unique<Summaries>()),
      decodes_(std::make_unique<Decodes>()) {}

PreciseAnalysis::~PreciseAnalysis() = default;

const ModuleImage& PreciseAnalysis::Image(ModuleId id) const { return *modules_[static_cast<size_t>(id)]->image; }

bool PreciseAnalysis::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listingLeft_ = limits_.listingInstructions;
  const std::string folder = FolderOf(std::string(path));
  folders_.clear();
  folders_.push_back(folder);
  for (const std::string& f : systemFolders_)
    if (!f.empty()) folders_.push_back(f);
  namedThisListing_.clear();
  // DLLs found stay loaded, with what was learnt of them; a DLL that was
  // missing is looked for again, since it may have been put there since.
  std::erase_if(byPath_, [](const auto& entry) { return entry.second < 0; });
  listed_ = -1;
  std::unique_ptr<ModuleImage> image = ModuleImage::Load(std::move(file));
  if (image == nullptr) return false;
  // The listed file is laid out anew each time (it may have changed since);
  // it also answers for its own name in its folder from now on.
  modules_.push_back(std::make_unique<Module>());
  modules_.back()->image = std::move(image);
  listed_ = static_cast<ModuleId>(modules_.size() - 1);
  std::string name(path.substr(std::min(path.size(), path.find_last_of("\\/") + 1)));
  byPath_[folder + "/" + LowerAscii(name)] = listed_;
  return true;
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName));
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName, nameIndex));
}

std::optional<uint32_t> PreciseAnalysis::FirstEntryNamed(std::string_view exportName, uint32_t nameIndex) const {
  if (listed_ < 0) return std::nullopt;
  return Image(listed_).FirstEntryNamed(exportName, nameIndex);
}

PreciseAnswer PreciseAnalysis::AnswerForEntry(uint32_t entry) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).TargetOfNameIndex(entry));
}

uint64_t PreciseAnalysis::NameEntries() const { return listed_ < 0 ? 0 : Image(listed_).NameEntries(); }

std::string_view PreciseAnalysis::NameOfEntry(uint32_t entry) const {
  return listed_ < 0 ? std::string_view{} : Image(listed_).NameOfEntry(entry);
}

bool PreciseAnalysis::EntryIsCode(uint32_t entry) const {
  if (listed_ < 0) return false;
  const ExportTarget target = Image(listed_).TargetOfNameIndex(entry);
  return target.kind == ExportTarget::Kind::kCode && Image(listed_).IsExecutable(target.rva);
}

PreciseAnswer PreciseAnalysis::AnswerFor(ModuleId module, ExportTarget target) {
  if (target.kind == ExportTarget::Kind::kNone) return {};  // hostile tables name millions of these
  PreciseAnswer answer;
  if (target.kind == ExportTarget::Kind::kForwarder) {
    answer.kind = PreciseAnswer::Kind::kForwarder;
    answer.forwarder = target.forwarder;
  }
  const auto code = Resolve(module, std::move(target));
  if (!code) {
    answer.targetFound = false;
    return answer;
  }
  if (!Image(code->first).IsExecutable(code->second.rva)) {
    if (answer.kind != PreciseAnswer::Kind::kForwarder) answer.kind = PreciseAnswer::Kind::kData;
    return answer;
  }
  const FunctionSummary summary = Analyse(code->first, code->second.rva, 0);
  // A return that leaves the stack other than popped (a runtime helper's) tells no count.
  const bool pops = summary.outcome != FunctionSummary::Outcome::kReturns ||
                    (summary.espAfter == FunctionSummary::EspAfter::kPops && summary.stackBytes >= 0);
  if (answer.kind != PreciseAnswer::Kind::kForwarder)
    answer.kind = summary.outcome == FunctionSummary::Outcome::kUnknown || !pops ? PreciseAnswer::Kind::kUnknown
                                                                                 : PreciseAnswer::Kind::kCode;
  answer.stackBytes = pops ? summary.stackBytes : 0;
  answer.returns = summary.outcome != FunctionSummary::Outcome::kNeverReturns;
  answer.targetSure = summary.outcome == FunctionSummary::Outcome::kReturns && pops;
  if (summary.outcome != FunctionSummary::Outcome::kReturns) answer.compilerReturn = summary.compilerReturn;
  if (summary.outcome != FunctionSummary::Outcome::kUnknown && pops) {
    if ((summary.registerArgs & kRegisterArgs) == kRegisterArgs)
      answer.convention = PreciseAnswer::Convention::kFastcall;
    else if (summary.registerArgs & (1u << 1))
      answer.convention = PreciseAnswer::Convention::kThiscall;
    else
      answer.convention =
          answer.stackBytes > 0 ? PreciseAnswer::Convention::kStdcall : PreciseAnswer::Convention::kCdecl;
  }
  // No return instruction pops more than 0xFFFF bytes: code that reads that
  // far above its return address tells nothing of its arguments.
  if (answer.stackBytes > 0xFFFF) {
    answer.stackBytes = 0;
    if (answer.kind == PreciseAnswer::Kind::kCode) answer.kind = PreciseAnswer::Kind::kUnknown;
  }
  return answer;
}

std::optional<std::pair<PreciseAnalysis::ModuleId, ExportTarget>> PreciseAnalysis::Resolve(ModuleId module,
                                                                                           ExportTarget target) {
  return FollowForwarders<ModuleId>(
      module, std::move(target), [this](const std::string& name) { return ModuleNamed(name); },
      [this](ModuleId id) -> const ModuleImage& { return Image(id); }, -1);
}

const FunctionSummary* PreciseAnalysis::Known(ModuleId module, uint32_t rva) const {
  return summaries_->Find(uint64_t(static_cast<uint32_t>(module)) << 32 | rva);
}

FunctionSummary PreciseAnalysis::Analyse(ModuleId module, uint32_t rva, int depth) {
  const uint64_t key = uint64_t(static_cast<uint32_t>(module)) << 32 | rva;
  const bool asExport = depth == 0;
  if (const FunctionSummary* known = summaries_->Find(key)) {
    // A callee's walk cut by its smaller budget is walked again when asked for as an export.
    if (!(asExport && known->truncated && !known->asExport)) return *known;
  }
  if (depth > limits_.maxDepth) return {};
  // A call back into a function being walked (recursion): taken to return, popping an unknown amount.
  if (!inProgress_.insert(key).second) return {};
  FunctionSummary summary =
      Walk(*this, module, rva, depth, asExport ? limits_.exportInstructions : limits_.calleeInstructions).Run();
  summary.asExport = asExport;
  inProgress_.erase(key);
  if (!summary.provisional) (*summaries_)[key] = summary;
  return summary;
}

std::optional<FunctionSummary> PreciseAnalysis::AnalyseImport(ModuleId module, uint32_t slotRva, int depth) {
  Module& m = *modules_[static_cast<size_t>(module)];
  auto slot = m.slots.find(slotRva);
  if (slot == m.slots.end()) {
    if (m.imports == nullptr) m.imports = std::make_unique<ImportTable>(*m.image);
    slot = m.slots.emplace(slotRva, m.imports->SlotAt(slotRva)).first;
  }
  if (!slot->second) return std::nullopt;
  const ImportedFunction& function = *slot->second;
  const ModuleId target = ModuleNamed(function.module);
  if (target < 0) return FunctionSummary{};
  const ExportTarget exported = function.name.empty() ? Image(target).FindExportByOrdinal(function.ordinal)
                                                      : Image(target).FindExport(function.name);
  const auto code = Resolve(target, exported);
  if (!code || !Image(code->first).IsExecutable(code->second.rva)) return FunctionSummary{};
  return Analyse(code->first, code->second.rva, depth);
}

PreciseAnalysis::ModuleId PreciseAnalysis::ModuleNamed(std::string_view moduleName) {
  const std::string fileName = ModuleFileName(moduleName);
  const std::string key = LowerAscii(fileName);
  if (auto it = namedThisListing_.find(key); it != namedThisListing_.end()) return it->second;
  ModuleId id = FindInFolders(fileName);
  if (id < 0 && IsApiSetName(fileName)) {
    if (!apiSetsLoaded_) {
      apiSetsLoaded_ = true;
      const ModuleId schema = FindInFolders("apisetschema.dll");
      apiSets_ = std::make_unique<ApiSetSchema>(schema < 0 ? nullptr : &Image(schema));
    }
    const std::string host = apiSets_->HostOf(fileName);
    if (!host.empty() && !IsApiSetName(host)) id = FindInFolders(host);
  }
  namedThisListing_[key] = id;
  return id;
}

PreciseAnalysis::ModuleId PreciseAnalysis::FindInFolders(const std::string& fileName) {
  const std::string lower = LowerAscii(fileName);
  for (const std::string& folder : folders_) {
    const std::string key = folder + "/" + lower;
    auto it = byPath_.find(key);
    if (it == byPath_.end()) {
      ModuleId id = -1;
      if (std::unique_ptr<ModuleImage> image = ModuleImage::Load(FolderModuleFinder({folder})(fileName))) {
        modules_.push_back(std::make_unique<Module>());
        modules_.back()->image = std::move(image);
        id = static_cast<ModuleId>(modules_.size() - 1);
      }
      it = byPath_.emplace(key, id).first;
    }
    if (it->second >= 0) return it->second;
  }
  return -1;
}

namespace {

// What the export's name says, put before what its code says. A decorated
// name (`Name@N`, `_Name@N`, `@Name@N`) or a C++ name fixes the convention and
// the parameters, so its usual reading stands, unless the code returns
// popping one of the other counts the same name also fits (a hidden result
// pointer, a static member that pops nothing): then the code's count. Data
// stays data and a forwarder keeps its target's answer (its own name's reading when
// the target is not found or does not surely return).
PreciseAnswer WithNameRule(const std::optional<NameStackBytes>& reading, PreciseAnswer fromCode) {
  if (!reading || reading->bytes > 0xFFFF) return fromCode;  // no return instruction pops more
  if (fromCode.kind == PreciseAnswer::Kind::kForwarder && (!fromCode.targetFound || !fromCode.targetSure)) {
    fromCode.stackBytes = reading->bytes;
    return fromCode;
  }
  if (fromCode.kind != PreciseAnswer::Kind::kCode && fromCode.kind != PreciseAnswer::Kind::kUnknown) return fromCode;
  const bool codeIsSure = fromCode.kind == PreciseAnswer::Kind::kCode && fromCode.returns;
  const auto& others = reading->alternatives;
  if (codeIsSure && std::find(others.begin(), others.end(), fromCode.stackBytes) != others.end()) return fromCode;
  PreciseAnswer answer;
  answer.kind = PreciseAnswer::Kind::kCode;
  answer.stackBytes = reading->bytes;
  answer.convention = fromCode.convention;
  return answer;
}

}  // namespace

PreciseArgEstimator::PreciseArgEstimator(std::vector<std::string> systemFolders, PreciseLimits limits)
    : analysis_(std::move(systemFolders), limits) {}

void PreciseArgEstimator::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listedIsI386_ = analysis_.BeginListing(std::move(file), path);
  byFirstEntry_.Clear();
  cdecl_.reset();
  classBytes_.reset();
  lastConvention_ = PreciseAnswer::Convention::kNotTold;
  lastUnplaced_.reset();
}

int32_t PreciseArgEstimator::EstimateStackArgs(std::string_view, std::string_view exportName, uint32_t nameIndex) {
  lastConvention_ = PreciseAnswer::Convention::kNotTold;
  lastUnplaced_.reset();
  if (!listedIsI386_) return 0;
  // Every row of one name leads through the same first entry to the same answer.
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  // A name the bounded lookup cannot place (only hostile tables have such
  // rows) gets 0, as in the quick estimate: parsing each of millions of them
  // as a decorated name took 0.2 s of a 2 s listing.
  if (!entry) {
    lastUnplaced_ = exportName;
    return 0;
  }
  const Kept kept = byFirstEntry_.Get(*entry, nameIndex, [&](uint32_t first) {
    const PreciseAnswer answer = AnswerForEntry(exportName, first);
    return Kept{answer.stackBytes / 4, answer.convention};
  });
  lastConvention_ = kept.convention;
  return kept.slots;
}

PreciseAnswer::Convention PreciseArgEstimator::LastConvention() {
  if (lastUnplaced_) return WithRules(*lastUnplaced_, ReadNameStackBytes(*lastUnplaced_), {}).convention;
  return lastConvention_;
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (!listedIsI386_) return {};
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  // A name no entry holds (only hostile tables have such rows) gets what its
  // name alone reads, without class sizes learnt from other exports.
  if (!entry) return WithRules(exportName, ReadNameStackBytes(exportName), {});
  return AnswerForEntry(exportName, *entry);
}

PreciseAnswer PreciseArgEstimator::AnswerForEntry(std::string_view exportName, uint32_t entry) {
  ++workCounts.answersMade;
  // A name whose reading leaves no other count needs no walk of its code,
  // which could not change the answer, only to know that it leads to code
  // (Wine's i386 folder, whose C++ runtimes export thousands of such names:
  // 2.8-2.9 s of analysis before, 2.5-2.7 s after; the same answers).
  const std::optional<NameStackBytes> reading = Reading(exportName);
  if (reading && reading->alternatives.empty() && reading->bytes <= 0xFFFF && analysis_.EntryIsCode(entry)) {
    PreciseAnswer answer;
    answer.kind = PreciseAnswer::Kind::kCode;
    answer.stackBytes = reading->bytes;
    return WithRules(exportName, reading, answer);
  }
  return WithRules(exportName, reading, analysis_.AnswerForEntry(entry));
}

PreciseAnswer PreciseArgEstimator::WithRules(std::string_view exportName, const std::optional<NameStackBytes>& reading,
                                             PreciseAnswer fromCode) {
  PreciseAnswer answer = WithNameRule(reading, std::move(fromCode));
  if (!reading && answer.kind == PreciseAnswer::Kind::kCode && !answer.returns && ReturningExportsAreCdecl()) {
    answer.stackBytes = std::max(answer.compilerReturn, 0);
    answer.convention = PreciseAnswer::Convention::kCdecl;
  }
  if (answer.kind == PreciseAnswer::Kind::kCode && HasCallDecoration(exportName))
    answer.convention =
        exportName.starts_with('@') ? PreciseAnswer::Convention::kFastcall : PreciseAnswer::Convention::kStdcall;
  return answer;
}

std::string_view ConventionName(PreciseAnswer::Convention convention) {
  switch (convention) {
    case PreciseAnswer::Convention::kCdecl:
      return "cdecl";
    case PreciseAnswer::Convention::kStdcall:
      return "stdcall";
    case PreciseAnswer::Convention::kFastcall:
      return "fastcall";
    case PreciseAnswer::Convention::kThiscall:
      return "thiscall";
    case PreciseAnswer::Convention::kNotTold:
      break;
  }
  return "";
}

bool PreciseArgEstimator::ReturningExportsAreCdecl() {
  if (cdecl_) return *cdecl_;
  constexpr uint32_t kNamesLooked = 1024, kEnough = 64, kFewest = 16;
  uint32_t returning = 0, popNothing = 0;
  const uint64_t names = std::min<uint64_t>(analysis_.NameEntries(), kNamesLooked);
  for (uint32_t entry = 0; entry < names && returning < kEnough; ++entry) {
    if (ReadNameStackBytes(analysis_.NameOfEntry(entry))) continue;
    const PreciseAnswer answer = analysis_.AnswerForEntry(entry);
    if (answer.kind != PreciseAnswer::Kind::kCode || !answer.returns) continue;
    ++returning;
    popNothing += answer.stackBytes == 0;
  }
  cdecl_ = returning >= kFewest && popNothing * 10 >= returning * 9;
  return *cdecl_;
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName) {
  if (!listedIsI386_) return {};
  return WithRules(exportName, Reading(exportName), analysis_.Answer(exportName));
}

std::optional<NameStackBytes> PreciseArgEstimator::Reading(std::string_view exportName) {
  std::optional<NameStackBytes> reading = ReadNameStackBytes(exportName);
  if (reading || !exportName.starts_with('?')) return reading;
  const std::optional<std::vector<std::string>> classes = MsvcClassesByValue(exportName);
  if (!classes || classes->empty()) return std::nullopt;
  const std::unordered_map<std::string, int32_t>& learnt = LearntClassBytes();
  std::vector<int32_t> classBytes;
  for (const std::string& name : *classes) {
    const auto it = learnt.find(name);
    if (it == learnt.end() || it->second <= 0) return std::nullopt;
    classBytes.push_back(it->second);
  }
  return ReadNameStackBytes(exportName, classBytes);
}

const std::unordered_map<std::string, int32_t>& PreciseArgEstimator::LearntClassBytes() {
  if (classBytes_) return *classBytes_;
  classBytes_.emplace();
  std::unordered_map<std::string, int32_t>& learnt = *classBytes_;
  // The exports that can teach: a C++ name passing classes by value, and code
  // that surely returns.
  struct Teacher {
    std::string_view name;
    std::vector<std::string> classes;
    int32_t popped = 0;
  };
  std::vector<Teacher> teachers;
  constexpr uint32_t kNamesLooked = 16384;
  const uint64_t names = std::min<uint64_t>(analysis_.NameEntries(), kNamesLooked);
  for (uint32_t entry = 0; entry < names; ++entry) {
    const std::string_view name = analysis_.NameOfEntry(entry);
    if (!name.starts_with('?') || ReadNameStackBytes(name)) continue;
    std::optional<std::vector<std::string>> classes = MsvcClassesByValue(name);
    if (!classes || classes->empty()) continue;
    const PreciseAnswer answer = analysis_.AnswerForEntry(entry);
    const bool sure = (answer.kind == PreciseAnswer::Kind::kCode && answer.returns) ||
                      (answer.kind == PreciseAnswer::Kind::kForwarder && answer.targetFound && answer.targetSure);
    if (sure) teachers.push_back({name, std::move(*classes), answer.stackBytes});
  }
  // A teacher all of whose classes but one are known shows that one; what one
  // round learns lets the next read names that pass two classes.
  for (bool learning = true; learning;) {
    learning = false;
    for (const Teacher& teacher : teachers) {
      const std::string* unknown = nullptr;
      int32_t times = 0;
      std::vector<int32_t> classBytes;
      for (const std::string& name : teacher.classes) {
        const auto it = learnt.find(name);
        if (it != learnt.end() && it->second < 0) break;  // one the exports disagree on
        if (it == learnt.end() && unknown != nullptr && *unknown != name) break;
        if (it == learnt.end()) unknown = &name, ++times;
        classBytes.push_back(it == learnt.end() ? 4 : it->second);
      }
      if (classBytes.size() != teacher.classes.size()) continue;
      if (unknown == nullptr) {
        // All known: a teacher of one class that pops otherwise contradicts it.
        const std::string& only = teacher.classes.front();
        const bool oneClass = std::all_of(teacher.classes.begin(), teacher.classes.end(),
                                          [&](const std::string& name) { return name == only; });
        const std::optional<NameStackBytes> reading = ReadNameStackBytes(teacher.name, classBytes);
        if (oneClass && (!reading || reading->bytes != teacher.popped)) learnt[only] = -1;
        continue;
      }
      // The rest of the name, read with the unknown class taking one slot each time.
      const std::optional<NameStackBytes> oneSlot = ReadNameStackBytes(teacher.name, classBytes);
      if (!oneSlot || !oneSlot->alternatives.empty()) continue;
      const int32_t shown = teacher.popped - (oneSlot->bytes - 4 * times);
      if (shown <= 0 || shown % (4 * times) != 0) continue;
      const auto [it, added] = learnt.emplace(*unknown, shown / times);
      if (!added && it->second != shown / times) it->second = -1;
      learning = learning || added;
    }
  }
  return learnt;
}

}  // namespace kestrivo
