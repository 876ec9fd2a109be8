#pragma once
// The import directories of a laid-out module (imports and delay-load
// imports): which imported function each slot of an import address table
// (IAT) is bound to when the loader, or the delay-load helper, fills it.
// Code calls an import as `call/jmp dword ptr [ImageBase + slot]`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argcount/loader/module_image.h"

namespace kestrivo {

// What one IAT slot is bound to: a name, or an ordinal, of a module.
struct ImportedFunction {
  std::string module;  // as the import directory spells it, such as "KERNEL32.dll"
  std::string name;    // empty when imported by ordinal
  uint16_t ordinal = 0;
};

class ImportTable {
 public:
  // Reads the descriptors and the extent of each one's slots. A hostile
  // directory is cut at kMaxDescriptors descriptors and kMaxSlots slots in all.
  explicit ImportTable(const ModuleImage& module);

  // The function bound to the slot at `slotRva`; none when no descriptor's
  // slots hold that RVA, or the slot's name cannot be read.
  std::optional<ImportedFunction> SlotAt(uint32_t slotRva) const;

  static constexpr uint32_t kMaxDescriptors = 4096;
  static constexpr uint32_t kMaxSlots = 1u << 20;

 private:
  struct Descriptor {
    uint32_t nameRva = 0;
    uint32_t lookupRva = 0;  // OriginalFirstThunk, or FirstThunk when it is 0
    uint32_t slotsRva = 0;   // FirstThunk
    uint32_t slotCount = 0;
  };
  const ModuleImage& module_;
  std::vector<Descriptor> descriptors_;
};

}  // namespace kestrivo
