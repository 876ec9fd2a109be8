#include "argcount/loader/import_table.h"

#include <algorithm>
#include <cstring>

#include "image/le_bytes.h"

namespace kestrivo {

namespace {

constexpr size_t kDescriptorSize = 20;       // IMAGE_IMPORT_DESCRIPTOR
constexpr size_t kDelayDescriptorSize = 32;  // IMAGE_DELAYLOAD_DESCRIPTOR
constexpr size_t kMaxModuleNameLength = 260;

}  // namespace

ImportTable::ImportTable(const ModuleImage& module) : module_(module) {
  uint32_t slotsLeft = kMaxSlots;
  // The slots run to the first zero entry of the lookup (name) table.
  auto addDescriptor = [&](Descriptor d) {
    uint32_t entry = 0;
    while (slotsLeft > 0 && module.ReadDword(d.lookupRva + uint64_t{d.slotCount} * 4, entry) && entry != 0) {
      ++d.slotCount;
      --slotsLeft;
    }
    descriptors_.push_back(d);
  };
  const IMAGE_DATA_DIRECTORY* directories = module.Headers().NtHeaders.OptionalHeader.DataDirectory;
  const IMAGE_DATA_DIRECTORY& imports = directories[1];
  for (uint32_t k = 0; imports.VirtualAddress != 0 && imports.Size != 0 && k < kMaxDescriptors && slotsLeft > 0; ++k) {
    uint8_t raw[kDescriptorSize];
    const uint64_t at = static_cast<uint32_t>(imports.VirtualAddress) + uint64_t{k} * kDescriptorSize;
    if (module.Read(at, raw, sizeof raw) != sizeof raw) break;
    Descriptor d;
    d.lookupRva = LoadLe32(raw);
    d.nameRva = LoadLe32(raw + 12);
    d.slotsRva = LoadLe32(raw + 16);
    if (d.nameRva == 0 && d.slotsRva == 0) break;  // the zero descriptor ends the directory
    if (d.lookupRva == 0) d.lookupRva = d.slotsRva;
    addDescriptor(d);
  }
  // Delay-load imports: the slots hold a loader stub until the first call
  // binds them, after which they lead to the named function as well.
  const IMAGE_DATA_DIRECTORY& delayed = directories[13];
  for (uint32_t k = 0; delayed.VirtualAddress != 0 && delayed.Size != 0 && k < kMaxDescriptors && slotsLeft > 0; ++k) {
    uint8_t raw[kDelayDescriptorSize];
    const uint64_t at = static_cast<uint32_t>(delayed.VirtualAddress) + uint64_t{k} * kDelayDescriptorSize;
    if (module.Read(at, raw, sizeof raw) != sizeof raw) break;
    uint32_t attributes = 0;
    Descriptor d;
    attributes = LoadLe32(raw);
    d.nameRva = LoadLe32(raw + 4);
    d.slotsRva = LoadLe32(raw + 12);
    d.lookupRva = LoadLe32(raw + 16);
    if (d.nameRva == 0 && d.slotsRva == 0) break;
    if ((attributes & 1) == 0) {  // the first format holds addresses, not RVAs
      const uint32_t base = module.ImageBase();
      d.nameRva -= base, d.slotsRva -= base, d.lookupRva -= base;
    }
    addDescriptor(d);
  }
  // By first slot, for a binary search; where a hostile directory overlaps two
  // descriptors' slots, the one starting later answers.
  std::stable_sort(descriptors_.begin(), descriptors_.end(),
                   [](const Descriptor& a, const Descriptor& b) { return a.slotsRva < b.slotsRva; });
}

std::optional<ImportedFunction> ImportTable::SlotAt(uint32_t slotRva) const {
  auto after = std::upper_bound(descriptors_.begin(), descriptors_.end(), slotRva,
                                [](uint32_t rva, const Descriptor& d) { return rva < d.slotsRva; });
  if (after == descriptors_.begin()) return std::nullopt;
  const Descriptor& d = *std::prev(after);
  if ((slotRva - d.slotsRva) % 4 != 0 || (slotRva - d.slotsRva) / 4 >= d.slotCount) return std::nullopt;
  uint32_t entry = 0;
  if (!module_.ReadDword(d.lookupRva + uint64_t{slotRva - d.slotsRva}, entry)) return std::nullopt;
  ImportedFunction function;
  function.module = module_.ReadName(d.nameRva, kMaxModuleNameLength);
  if (function.module.empty()) return std::nullopt;
  if (entry & 0x80000000u) {
    function.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
  } else {
    function.name = module_.ReadName(uint64_t{entry} + 2, kMaxExportNameLength);  // after the 2-byte hint
    if (function.name.empty()) return std::nullopt;
  }
  return function;
}

}  // namespace kestrivo
