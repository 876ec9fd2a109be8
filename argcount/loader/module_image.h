#pragma once
// A PE32 file laid out as the Windows loader lays out an image (headers, then
// each section's raw data at its VirtualAddress, zero-filled to its virtual
// size, readable up to SizeOfImage), read straight from the file on demand.
// Nothing is loaded, relocated or run, and nothing is allocated in proportion
// to the sizes the headers claim.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "argcount/loader/code_memory.h"
#include "argcount/loader/name_index.h"
#include "image/file_map.h"
#include "image/first_cover.h"
#include "image/image_state.h"

namespace kestrivo {

// Where an export leads, as the loader resolves it.
struct ExportTarget {
  enum class Kind { kNone, kCode, kForwarder } kind = Kind::kNone;
  uint32_t rva = 0;       // Code: the function's RVA
  std::string forwarder;  // Forwarder: "OTHER.Name" or "OTHER.#12"
};

// What a forwarder names, as the loader reads "MODULE.Name" or "MODULE.#12".
struct Forwarded {
  std::string module;  // the part before the last dot
  std::string name;    // empty when by ordinal
  uint32_t ordinal = 0;
};
// Null when the text names nothing (no module part, or a bad ordinal).
std::optional<Forwarded> ReadForwarder(std::string_view forwarder);
// The file a module name means: "OTHER" is OTHER.dll; a name with a dot is a file name already.
std::string ModuleFileName(std::string_view module);
// The span each section occupies in memory, in table order: from its RVA, its
// virtual size, or its raw size when the virtual size is 0, as the loader
// maps it. An RVA belongs to the first span that holds it.
std::vector<HalfOpen> MemorySpans(const std::vector<IMAGE_SECTION_HEADER>& sections);
// Whether a section's code may run (IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE).
bool IsCodeSection(const IMAGE_SECTION_HEADER& section);

// A forwarder chain longer than this is taken for a cycle its walker missed.
constexpr int kMaxForwardHops = 64;

// The loader's view of a name table is bounded here so that a hostile one stays
// cheap. A sorted table (every linker writes one: the loader's binary search
// needs it) is checked entry by entry and answers for any number of names.
// Only an unsorted one needs an index of all names, and that index holds at
// most its first kMaxResolvedNames entries. Either way the names read for
// lookups hold at most kMaxIndexedNameBytes together (a real DLL's names hold
// a few hundred KiB).
constexpr uint32_t kMaxResolvedNames = 65536;
constexpr uint64_t kMaxIndexedNameBytes = 32u << 20;

class ModuleImage final : public CodeMemory {
 public:
  // Null when the loader would refuse the file: no "MZ"/"PE", or a machine other than i386.
  static std::unique_ptr<ModuleImage> Load(std::shared_ptr<const FileMap> file);

  size_t Read(uint64_t rva, uint8_t* out, size_t n) const override;
  uint32_t ImageBase() const override { return headers_.NtHeaders.OptionalHeader.ImageBase; }

  // The first entry of the name table with this name.
  ExportTarget FindExport(std::string_view name) const;
  // The same answer, for a name that the caller read from entry `nameIndex` of
  // the name table: in a sorted table that entry is the first with its name,
  // so the answer needs no index of all names.
  ExportTarget FindExport(std::string_view name, uint32_t nameIndex) const;
  // GetProcAddress by ordinal: the index is ordinal - Base.
  ExportTarget FindExportByOrdinal(uint32_t ordinal) const;
  // Where a forwarder to this module leads.
  ExportTarget FindForwarded(const Forwarded& forwarded) const;

  // The two steps of FindExport: the name-table entry the loader finds for a
  // name (the first with that name), and where that entry leads.
  std::optional<uint32_t> FirstEntryNamed(std::string_view name) const;
  std::optional<uint32_t> FirstEntryNamed(std::string_view name, uint32_t nameIndex) const;
  ExportTarget TargetOfNameIndex(uint32_t nameIndex) const;
  // How many entries the name table has (as far as lookups go), and the name of one.
  uint64_t NameEntries() const { return NameCount(); }
  std::string_view NameOfEntry(uint32_t nameIndex) const;

  // The headers the image was laid out from.
  const ImageState& Headers() const { return headers_; }
  // True when `rva` lies in a section whose code may run (IMAGE_SCN_MEM_EXECUTE
  // or IMAGE_SCN_CNT_CODE), the first section covering it as for reads.
  bool IsExecutable(uint64_t rva) const;

  // The image's readers of values, for every reader of its tables: the
  // little-endian dword at `rva` (false where it cannot be read whole), and
  // the zero-terminated text there, cut at `maxLength` bytes or where
  // readable memory ends.
  bool ReadDword(uint64_t rva, uint32_t& value) const;
  std::string ReadName(uint64_t rva, size_t maxLength = kMaxExportNameLength) const;

 private:
  ModuleImage(std::shared_ptr<const FileMap> file, ImageState headers);
  std::span<const uint8_t> FileBytesFrom(uint64_t rva) const;
  std::string_view NameAt(uint64_t rva) const;
  ExportTarget TargetOfIndex(uint32_t functionIndex) const;
  uint64_t NameCount() const;
  void IndexNames() const;
  bool InSortedRun(uint64_t nameIndex) const;

  std::shared_ptr<const FileMap> file_;
  ImageState headers_;
  FirstCover sections_;  // which section's data lies at an RVA
  IMAGE_EXPORT_DIRECTORY exports_{};
  bool hasExports_ = false;

  // What lookups by name learn of the name table, filled in as they ask.
  struct NameLookups {
    // Names point into the mapped file; the few that cannot are kept here.
    std::deque<std::string> copiedNames;
    // The first entry of each name, built at the first lookup that needs it.
    bool indexed = false;
    NameIndex firstEntry;
    // How many leading entries are in strictly increasing order (all of them
    // in a well-formed DLL), each the first with its name; checked one entry
    // after the other, keeping only the last name.
    uint64_t sortedLength = 0;
    bool sortedEnded = false;
    std::string_view sortedLastName;
    uint32_t sortedLastRva = 0;
    uint64_t sortedNameBytes = 0;
  };
  mutable NameLookups lookups_;
};

}  // namespace kestrivo
