#pragma once
// A tiny builder of PE32 (and PE32+) DLLs for tests: headers, a .text section
// holding the functions' code, and an .edata section with the export
// directory, its three tables and the name strings. Tests poke fields
// afterwards to damage it. The header writer below it also lays out the
// hostile files of the bounds test (hostile_files.h).

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kestrivo::test {

struct FixtureFunction {
  std::vector<uint8_t> code;  // placed in .text; ignored for forwarders and absent entries
  std::string forwarder;      // "OTHER.Name": the entry points into the export directory
  bool absent = false;        // the address table entry is 0
};

struct FixtureName {
  std::string name;
  uint16_t functionIndex;
};

struct FixtureDll {
  std::vector<FixtureFunction> functions;
  std::vector<FixtureName> names;  // in name-table order
  uint16_t machine = 0x14C;
  bool pe32Plus = false;  // a 64-bit image: machine 0x8664 and the 64-bit optional header
  int32_t base = 1;
  std::string dllName = "fixture.dll";
};

// File bytes that fields are written into; writing past the end grows them.
struct PeBytes {
  std::vector<uint8_t> bytes;

  void Put16(size_t at, uint16_t v) { Put(at, &v, 2); }
  void Put32(size_t at, uint32_t v) { Put(at, &v, 4); }
  void Put(size_t at, const void* v, size_t n) {
    if (bytes.size() < at + n) bytes.resize(at + n);
    std::memcpy(bytes.data() + at, v, n);
  }
  uint32_t Get32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

struct BuiltDll : PeBytes {
  // File offsets of the pieces tests like to damage.
  uint32_t ntHeaders = 0x40, sectionTable = 0x40 + 248, exportDirectory = 0;
  uint32_t exportEntry = 0x40 + 120;  // DataDirectory[0] in the NT headers (136 in PE32+)
  uint32_t functionTable = 0, nameTable = 0, ordinalTable = 0;
  uint32_t textRva = 0x1000, textRaw = 0x200, edataRva = 0, edataRaw = 0;
  std::vector<uint32_t> functionRvas;
};

// Field offsets inside the NT headers.
constexpr uint32_t kNumberOfSectionsAt = 6, kMachineAt = 4, kSizeOfImageAt = 24 + 56, kSizeOfHeadersAt = 24 + 60,
                   kExportDirAt = 120, kExportSizeAt = 124, kImageBaseAt = 24 + 28;
// Field offsets inside the export directory.
constexpr uint32_t kExpName = 12, kExpBase = 16, kExpNumberOfFunctions = 20, kExpNumberOfNames = 24,
                   kExpAddressOfFunctions = 28, kExpAddressOfNames = 32, kExpAddressOfNameOrdinals = 36;

inline uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// What a DLL's headers say that the builders choose; the rest is what a linker
// writes for a plain DLL (alignments 0x1000 and 0x200, 16 data directories).
struct PeHeaderFields {
  uint16_t machine = 0x14C;
  bool pe32Plus = false;  // the 64-bit optional header
  uint16_t numberOfSections = 1;
  uint32_t sizeOfImage = 0, sizeOfHeaders = 0x200;
  uint32_t exportRva = 0, exportSize = 0;
};

// Where WritePeHeaders put the NT headers, the export entry and the section table.
struct PeHeaderLayout {
  uint32_t ntHeaders = 0x40, exportEntry = 0, sectionTable = 0;
};

// Writes the DOS header and the NT headers at 0x40; the section table follows
// them (sections are the caller's). PE32+ moves the directories 16 bytes on
// (ImageBase and the four stack and heap sizes are 64-bit) and the section
// table with them.
inline PeHeaderLayout WritePeHeaders(PeBytes& file, const PeHeaderFields& h) {
  PeHeaderLayout at;
  const bool wide = h.pe32Plus;
  const uint32_t nt = at.ntHeaders;
  const uint32_t directories = nt + (wide ? 24 + 112 : 24 + 96);
  at.exportEntry = directories;
  at.sectionTable = nt + (wide ? 264 : 248);
  file.Put16(0, 0x5A4D);
  file.Put32(60, nt);
  file.Put32(nt, 0x4550);
  file.Put16(nt + kMachineAt, h.machine);
  file.Put16(nt + kNumberOfSectionsAt, h.numberOfSections);
  file.Put16(nt + 20, wide ? 240 : 224);        // SizeOfOptionalHeader
  file.Put16(nt + 22, wide ? 0x2022 : 0x2102);  // executable, DLL; 32-bit or large-address aware
  file.Put16(nt + 24, wide ? 0x20B : 0x10B);    // PE32+ or PE32
  if (wide) {
    file.Put32(nt + 24 + 24, 0x80000000);  // ImageBase, 64-bit
    file.Put32(nt + 24 + 28, 0x1);
  } else {
    file.Put32(nt + kImageBaseAt, 0x10000000);
  }
  file.Put32(nt + 24 + 32, 0x1000);  // SectionAlignment
  file.Put32(nt + 24 + 36, 0x200);   // FileAlignment
  file.Put32(nt + kSizeOfImageAt, h.sizeOfImage);
  file.Put32(nt + kSizeOfHeadersAt, h.sizeOfHeaders);
  file.Put32(directories - 4, 16);  // NumberOfRvaAndSizes
  file.Put32(directories, h.exportRva);
  file.Put32(directories + 4, h.exportSize);
  return at;
}

struct SectionHeader {
  const char* name = "";
  uint32_t virtualSize = 0, virtualAddress = 0, sizeOfRawData = 0, pointerToRawData = 0, characteristics = 0;
};

// Writes one 40-byte section header at file offset `at`.
inline void WriteSectionHeader(PeBytes& file, uint32_t at, const SectionHeader& s) {
  file.Put(at, s.name, std::strlen(s.name));
  file.Put32(at + 8, s.virtualSize);
  file.Put32(at + 12, s.virtualAddress);
  file.Put32(at + 16, s.sizeOfRawData);
  file.Put32(at + 20, s.pointerToRawData);
  file.Put32(at + 36, s.characteristics);
}

inline BuiltDll BuildDll(const FixtureDll& dll) {
  BuiltDll out;
  // .text: each function's code in turn, 16-byte aligned.
  std::vector<uint8_t> text;
  std::vector<uint32_t> codeOffset(dll.functions.size(), 0);
  for (size_t k = 0; k < dll.functions.size(); ++k) {
    codeOffset[k] = static_cast<uint32_t>(text.size());
    text.insert(text.end(), dll.functions[k].code.begin(), dll.functions[k].code.end());
    text.resize(AlignUp(static_cast<uint32_t>(text.size()), 16), 0xCC);
  }
  if (text.empty()) text.assign(16, 0xCC);
  const uint32_t textSize = static_cast<uint32_t>(text.size());
  out.edataRva = AlignUp(out.textRva + textSize, 0x1000);
  out.edataRaw = AlignUp(out.textRaw + textSize, 0x200);

  // .edata: directory, address table, name table, ordinal table, strings.
  const uint32_t nFun = static_cast<uint32_t>(dll.functions.size()), nNames = static_cast<uint32_t>(dll.names.size());
  std::vector<uint8_t> edata(40 + 4 * nFun + 4 * nNames + 2 * nNames, 0);
  auto put32 = [&edata](size_t at, uint32_t v) { std::memcpy(edata.data() + at, &v, 4); };
  auto addString = [&edata, &out](const std::string& s) {
    const uint32_t rva = out.edataRva + static_cast<uint32_t>(edata.size());
    edata.insert(edata.end(), s.begin(), s.end());
    edata.push_back(0);
    return rva;
  };
  const uint32_t funAt = 40, namesAt = funAt + 4 * nFun, ordAt = namesAt + 4 * nNames;
  put32(kExpName, addString(dll.dllName));
  put32(kExpBase, static_cast<uint32_t>(dll.base));
  put32(kExpNumberOfFunctions, nFun);
  put32(kExpNumberOfNames, nNames);
  put32(kExpAddressOfFunctions, out.edataRva + funAt);
  put32(kExpAddressOfNames, out.edataRva + namesAt);
  put32(kExpAddressOfNameOrdinals, out.edataRva + ordAt);
  for (uint32_t k = 0; k < nFun; ++k) {
    const FixtureFunction& f = dll.functions[k];
    uint32_t rva = out.textRva + codeOffset[k];
    if (f.absent)
      rva = 0;
    else if (!f.forwarder.empty())
      rva = addString(f.forwarder);
    put32(funAt + 4 * k, rva);
    out.functionRvas.push_back(rva);
  }
  for (uint32_t i = 0; i < nNames; ++i) {
    put32(namesAt + 4 * i, addString(dll.names[i].name));
    std::memcpy(edata.data() + ordAt + 2 * i, &dll.names[i].functionIndex, 2);
  }
  const uint32_t edataSize = static_cast<uint32_t>(edata.size());

  out.bytes.assign(out.edataRaw + AlignUp(edataSize, 0x200), 0);
  out.exportDirectory = out.edataRaw;
  out.functionTable = out.edataRaw + funAt;
  out.nameTable = out.edataRaw + namesAt;
  out.ordinalTable = out.edataRaw + ordAt;

  const bool wide = dll.pe32Plus;
  PeHeaderFields headers;
  headers.machine = wide && dll.machine == 0x14C ? 0x8664 : dll.machine;
  headers.pe32Plus = wide;
  headers.numberOfSections = 2;
  headers.sizeOfImage = AlignUp(out.edataRva + edataSize, 0x1000);
  headers.exportRva = out.edataRva;
  headers.exportSize = edataSize;
  const PeHeaderLayout layout = WritePeHeaders(out, headers);
  out.ntHeaders = layout.ntHeaders;
  out.exportEntry = layout.exportEntry;
  out.sectionTable = layout.sectionTable;
  WriteSectionHeader(out, out.sectionTable,
                     {".text", textSize, out.textRva, AlignUp(textSize, 0x200), out.textRaw, 0x60000020});
  WriteSectionHeader(out, out.sectionTable + 40,
                     {".edata", edataSize, out.edataRva, AlignUp(edataSize, 0x200), out.edataRaw, 0x40000040});

  std::memcpy(out.bytes.data() + out.textRaw, text.data(), text.size());
  std::memcpy(out.bytes.data() + out.edataRaw, edata.data(), edata.size());
  return out;
}

// One function per name, in order: {name, code}.
inline BuiltDll SimpleDll(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& exports) {
  FixtureDll dll;
  for (size_t k = 0; k < exports.size(); ++k) {
    dll.functions.push_back({exports[k].second, {}, false});
    dll.names.push_back({exports[k].first, static_cast<uint16_t>(k)});
  }
  return BuildDll(dll);
}

// One function per name, in order: {name, forwarder}; a name without a
// forwarder ("") gets `code`, the others forward ("OTHER.Name").
inline BuiltDll ForwardingDll(const std::vector<std::pair<std::string, std::string>>& exports,
                              const std::vector<uint8_t>& code) {
  FixtureDll dll;
  for (size_t k = 0; k < exports.size(); ++k) {
    FixtureFunction f;
    if (exports[k].second.empty())
      f.code = code;
    else
      f.forwarder = exports[k].second;
    dll.functions.push_back(f);
    dll.names.push_back({exports[k].first, static_cast<uint16_t>(k)});
  }
  return BuildDll(dll);
}

}  // namespace kestrivo::test
