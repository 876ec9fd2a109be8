#include "argcount/loader/api_set.h"

#include <cstring>

#include "argcount/loader/module_finder.h"
#include "image/file_name.h"
#include "image/le_bytes.h"

namespace kestrivo {

namespace {

// Layout of schema version 6: a namespace header, an array of entries, and
// per entry an array of values; offsets count from the namespace header and
// names are UTF-16 without a terminating zero.
constexpr uint32_t kNamespaceSize = 28;  // Version, Size, Flags, Count, EntryOffset, HashOffset, HashFactor
constexpr uint32_t kEntrySize = 24;      // Flags, NameOffset, NameLength, HashedLength, ValueOffset, ValueCount
constexpr uint32_t kValueSize = 20;      // Flags, NameOffset, NameLength, ValueOffset, ValueLength
constexpr uint32_t kMaxNameBytes = 512;

class SchemaReader {
 public:
  SchemaReader(const ModuleImage& module, uint32_t start, uint32_t size)
      : module_(module), start_(start), size_(size) {}
  bool U32(uint32_t offset, uint32_t& value) const {
    uint8_t b[4];
    if (uint64_t{offset} + 4 > size_ || module_.Read(uint64_t{start_} + offset, b, 4) != 4) return false;
    value = LoadLe32(b);
    return true;
  }
  // A UTF-16 name as lower-case ASCII; false when it holds anything else.
  bool Name(uint32_t offset, uint32_t bytes, std::string& name) const {
    if (bytes > kMaxNameBytes || bytes % 2 != 0 || uint64_t{offset} + bytes > size_) return false;
    uint8_t raw[kMaxNameBytes];
    if (module_.Read(uint64_t{start_} + offset, raw, bytes) != bytes) return false;
    name.clear();
    for (uint32_t k = 0; k < bytes; k += 2) {
      if (raw[k + 1] != 0 || raw[k] == 0 || raw[k] >= 0x80) return false;
      name += static_cast<char>(raw[k]);
    }
    name = LowerAscii(std::move(name));
    return true;
  }

 private:
  const ModuleImage& module_;
  uint32_t start_, size_;
};

}  // namespace

bool IsApiSetName(std::string_view moduleName) {
  const std::string lower = LowerAscii(std::string(moduleName.substr(0, 7)));
  return lower.starts_with("api-") || lower.starts_with("ext-");
}

ApiSetSchema::ApiSetSchema(const ModuleImage* schemaDll) {
  if (schemaDll == nullptr) return;
  const IMAGE_SECTION_HEADER* section = nullptr;
  for (const IMAGE_SECTION_HEADER& s : schemaDll->Headers().Sections) {
    if (std::memcmp(s.Name, ".apiset\0", 8) == 0) {
      section = &s;
      break;
    }
  }
  if (section == nullptr) return;
  const uint32_t start = static_cast<uint32_t>(section->VirtualAddress);
  uint32_t version = 0, size = 0, count = 0, entryOffset = 0;
  const SchemaReader header(*schemaDll, start, kNamespaceSize);
  if (!header.U32(0, version) || version != 6 || !header.U32(4, size) || !header.U32(12, count) ||
      !header.U32(16, entryOffset))
    return;
  const SchemaReader schema(*schemaDll, start, size);
  for (uint32_t k = 0; k < count && k < kMaxEntries; ++k) {
    const uint32_t at = entryOffset + k * kEntrySize;
    uint32_t nameOffset = 0, hashedLength = 0, valueOffset = 0, valueCount = 0;
    if (!schema.U32(at + 4, nameOffset) || !schema.U32(at + 12, hashedLength) || !schema.U32(at + 16, valueOffset) ||
        !schema.U32(at + 20, valueCount))
      break;
    Entry entry;
    if (!schema.Name(nameOffset, hashedLength, entry.contract)) continue;
    // The default host is the value without an importing module's name.
    for (uint32_t v = 0; v < valueCount && v < 16; ++v) {
      uint32_t importerLength = 0, hostOffset = 0, hostLength = 0;
      const uint32_t value = valueOffset + v * kValueSize;
      if (!schema.U32(value + 8, importerLength) || !schema.U32(value + 12, hostOffset) ||
          !schema.U32(value + 16, hostLength))
        break;
      if (importerLength == 0 && schema.Name(hostOffset, hostLength, entry.host)) break;
    }
    if (!entry.host.empty()) entries_.push_back(std::move(entry));
  }
}

std::string ApiSetSchema::HostOf(std::string_view moduleName) const {
  std::string name = LowerAscii(std::string(moduleName));
  if (name.ends_with(".dll")) name.resize(name.size() - 4);
  // The schema lists each contract without its last "-N" version part.
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos) return {};
  name.resize(dash);
  for (const Entry& e : entries_) {
    if (e.contract == name) return e.host;
  }
  return {};
}

}  // namespace kestrivo
