#include "argcount/loader/import_table.h"

#include <algorithm>
#include <cstring>

namespace kestrivo {

namespace {

constexpr size_t kDescriptorSize = 20;       // IMAGE_IMPORT_DESCRIPTOR
constexpr size_t kDelayDescriptorSize = 32;  // IMAGE_DELAYLOAD_DESCRIPTOR
constexpr size_t kMaxModuleNameLength = 260;

bool ReadU32(const ModuleImage& module, uint64_t rva, uint32_t& value) {
  uint8_t b[4];
  if (module.Read(rva, b, 4) != 4) return false;
  std::memcpy(&value, b, 4);
  return true;
}

std::string ReadString(const ModuleImage& module, uint64_t rva, size_t maxLength) {
  std::string text;
  uint8_t chunk[64];
  while (text.size() < maxLength) {
    const size_t n = module.Read(rva + text.size(), chunk, sizeof chunk);
    if (n == 0) break;
    const void* zero = std::memchr(chunk, 0, n);
    const size_t take = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - chunk) : n;
    text.append(reinterpret_cast<const char*>(chunk), std::min(take, maxLength - text.size()));
    if (zero) break;
  }
  return text;
}

}  // namespace

ImportTable::ImportTable(const ModuleImage& module) : module_(module) {
  uint32_t slotsLeft = kMaxSlots;
  // The slots run to the first zero entry of the lookup (name) table.
  auto addDescriptor = [&](Descriptor d) {
    uint32_t entry = 0;
    while (slotsLeft > 0 && ReadU32(module, d.lookupRva + uint64_t{d.slotCount} * 4, entry) && entry != 0) {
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
    std::memcpy(&d.lookupRva, raw, 4);
    std::memcpy(&d.nameRva, raw + 12, 4);
    std::memcpy(&d.slotsRva, raw + 16, 4);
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
    std::memcpy(&attributes, raw, 4);
    std::memcpy(&d.nameRva, raw + 4, 4);
    std::memcpy(&d.slotsRva, raw + 12, 4);
    std::memcpy(&d.lookupRva, raw + 16, 4);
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
  if (!ReadU32(module_, d.lookupRva + uint64_t{slotRva - d.slotsRva}, entry)) return std::nullopt;
  ImportedFunction function;
  function.module = ReadString(module_, d.nameRva, kMaxModuleNameLength);
  if (function.module.empty()) return std::nullopt;
  if (entry & 0x80000000u) {
    function.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
  } else {
    function.name = ReadString(module_, uint64_t{entry} + 2, kMaxExportNameLength);  // after the 2-byte hint
    if (function.name.empty()) return std::nullopt;
  }
  return function;
}

}  // namespace kestrivo
