#pragma once
// Hostile PE32 files of 64 MiB, each the worst this project knows for one part
// of the engine: built in memory by the bounds test (and by fuzz/make_hostile
// for measuring by hand), never stored.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pe_fixture.h"

namespace kestrivo::test::hostile {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFileSize = 64u << 20;
constexpr uint32_t kSectionRva = 0x1000;  // one section maps file offset = RVA from here to the end
constexpr uint32_t kDirectory = 0x1000;   // the export directory, at the start of the section

// A PE32 DLL of `size` bytes, its headers written as the fixtures' are, whose
// one section maps file offset = RVA over the whole file after the headers, so
// that the listing and the loader-style image see the same bytes. The export
// directory stands at RVA 0x1000; `numberOfNames` and the table RVAs are the
// caller's.
struct Hostile : PeBytes {
  uint32_t ntHeaders = 0, sectionTable = 0;

  explicit Hostile(uint32_t size = kFileSize, uint16_t sections = 1) {
    bytes.assign(size, 0);
    PeHeaderFields headers;
    headers.numberOfSections = sections;
    headers.sizeOfImage = size;
    headers.sizeOfHeaders = 0x400;
    headers.exportRva = kDirectory;
    headers.exportSize = 40;
    const PeHeaderLayout layout = WritePeHeaders(*this, headers);
    ntHeaders = layout.ntHeaders;
    sectionTable = layout.sectionTable;
    WriteSectionHeader(*this, sectionTable,
                       {".text", size - kSectionRva, kSectionRva, size - kSectionRva, kSectionRva, 0x60000020});
    Put32(kDirectory + kExpName, kDirectory);
    Put32(kDirectory + kExpNumberOfFunctions, 0x7FFFFFFF);
  }
  void Tables(uint32_t numberOfNames, uint32_t functions, uint32_t names, uint32_t ordinals) {
    Put32(kDirectory + kExpNumberOfNames, numberOfNames);
    Put32(kDirectory + kExpAddressOfFunctions, functions);
    Put32(kDirectory + kExpAddressOfNames, names);
    Put32(kDirectory + kExpAddressOfNameOrdinals, ordinals);
  }
};

constexpr uint32_t kTables = 0x2000;  // where the cases put their tables

// A dword whose four bytes are all non-zero, near `rva` (at most 3 bytes on).
inline uint32_t ZeroFreeNear(uint32_t rva) {
  for (;; ++rva) {
    if ((rva & 0xFF) && (rva & 0xFF00) && (rva & 0xFF0000) && (rva & 0xFF000000)) return rva;
  }
}

// Lays out `count` distinct names in name-table order ("f000000", "f000001", ...)
// with ordinal index i for name i; returns the RVA of the address table (left
// for the caller to fill).
inline uint32_t LayOutNames(Hostile& h, uint32_t count) {
  const uint32_t nameTable = kTables, ordinals = nameTable + 4 * count, functions = ordinals + 2 * count;
  uint32_t at = functions + 4 * count;
  h.Tables(count, functions, nameTable, ordinals);
  h.Put32(kDirectory + kExpNumberOfFunctions, count);
  for (uint32_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06u", i);
    h.Put32(nameTable + 4 * i, at);
    h.Put16(ordinals + 2 * i, static_cast<uint16_t>(i));
    std::memcpy(h.bytes.data() + at, name, 8);
    at += 8;
  }
  return functions;
}

// 65,536 named functions `spacing` bytes apart from 0x01000000 on, in code that
// is `pattern` over and over up to the end of the file.
inline Bytes FunctionsInRepeatedCode(const std::vector<uint8_t>& pattern, uint32_t spacing = 7) {
  Hostile h;
  const uint32_t names = 65536;
  const uint32_t functions = LayOutNames(h, names);
  const uint32_t code = 0x01000000;
  for (uint32_t k = 0; k < names; ++k) h.Put32(functions + 4 * k, code + spacing * k);
  for (uint32_t at = code; at + pattern.size() <= kFileSize; at += static_cast<uint32_t>(pattern.size()))
    std::memcpy(h.bytes.data() + at, pattern.data(), pattern.size());
  return h.bytes;
}

// C++ names that nest as deep as the undecorator reads (kMaxUndecoratedName,
// 2,048 bytes) in each way the two grammars nest, names whose text doubles with
// each back-reference, and a name twice as long as those read.
inline std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t k = 0; k < times; ++k) out += piece;
  return out;
}

// The k-th Itanium substitution reference: S_, S0_, S1_, ..., SZ_, S10_, ...
inline std::string Substitution(size_t k) {
  if (k == 0) return "S_";
  std::string digits;
  for (size_t n = k - 1;; n /= 36) {
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]);
    if (n < 36) break;
  }
  return "S" + digits + "_";
}

// f(A<int, int>, A<A<int, int>, A<int, int> >, ...): each parameter prints the
// one before twice; 22 levels (238 bytes) print 142 MB in c++filt.
inline std::string DoublingItaniumName(size_t levels) {
  std::string name = "_Z1f1AIiiE";
  for (size_t k = 1; k <= levels; ++k) name += "1AI" + Substitution(2 * k - 1) + Substitution(2 * k - 1) + "E";
  return name;
}

// f(A<int, int>, void (*)(A<int, int>, A<int, int>), ...): each function
// pointer takes the parameter before twice (MSVC remembers 10 parameters).
inline std::string DoublingMsvcName() {
  std::string name = "?f@@YAXV?$A@HH@@";
  for (char k = '0'; k <= '8'; ++k) name += std::string("P6AX") + k + k + "@Z";
  return name + "@Z";
}

inline std::vector<std::string> DeepCxxNames() {
  return {
      "?f@@YAX" + Repeat("PA", 1019) + "H@Z",                             // pointers to pointers
      "?f@@YAX" + Repeat("P6AX", 339) + "H" + Repeat("@Z", 339) + "@Z",   // function pointers' parameters
      "?f@@YAX" + Repeat("V?$A@", 291) + "H" + Repeat("@@", 291) + "@Z",  // template arguments
      "_Z1f" + Repeat("P", 2042) + "i",
      "_Z1f" + Repeat("1AI", 510) + "i" + Repeat("E", 510),
      "_Z1f" + Repeat("PFv", 510) + "i" + Repeat("E", 510),
      DoublingItaniumName(22),
      DoublingItaniumName(170),  // as many levels as 2,048 bytes hold
      DoublingMsvcName(),
      "?f@@YAX" + Repeat("PA", 2043) + "H@Z",  // 4,096 bytes
  };
}

// 64 MiB of the names of DeepCxxNames over and over, about 26,000 exports
// whose functions are one `ret`.
inline Bytes DeepCxxNamesFile() {
  Hostile h;
  const std::vector<std::string> shapes = DeepCxxNames();
  size_t shapeBytes = 0;
  for (const std::string& shape : shapes) shapeBytes += shape.size() + 1 + 10;  // the name, its zero, its entries
  const uint32_t count = static_cast<uint32_t>((kFileSize - kTables - 16) / shapeBytes * shapes.size());
  const uint32_t nameTable = kTables, ordinals = nameTable + 4 * count, functions = ordinals + 2 * count;
  const uint32_t ret = functions + 4 * count;
  h.Tables(count, functions, nameTable, ordinals);
  h.Put32(kDirectory + kExpNumberOfFunctions, count);
  h.bytes[ret] = 0xC3;
  uint32_t at = ret + 16;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& name = shapes[i % shapes.size()];
    h.Put32(nameTable + 4 * i, at);
    h.Put16(ordinals + 2 * i, static_cast<uint16_t>(i));
    h.Put32(functions + 4 * i, ret);
    std::memcpy(h.bytes.data() + at, name.c_str(), name.size() + 1);
    at += static_cast<uint32_t>(name.size()) + 1;
  }
  return h.bytes;
}

struct BoundsCase {
  const char* name;
  const char* what;
  std::function<Bytes()> make;
  const char* option = nullptr;  // an option kestrivo-dump lists this file with too
};

inline std::vector<BoundsCase> Cases() {
  return {
      {"names-everywhere",
       "NumberOfNames = size / 4 with the three tables laid over one another on the whole file; each "
       "name-table entry points at a scrambled other entry, whose bytes are a short name: millions of "
       "distinct names in no order",
       [] {
         Hostile h;
         const uint32_t first = kTables, count = (kFileSize - kTables) / 4;
         h.Tables(kFileSize / 4, first, first, first);
         for (uint32_t i = 0; i < count; ++i) {
           const uint32_t target = static_cast<uint32_t>((uint64_t{i} * 2654435761u) % count);
           h.Put32(first + 4 * i, first + 4 * target);
         }
         return h.bytes;
       }},
      {"endless-names",
       "no zero byte after the headers: every name-table entry points a little further into one "
       "zero-free run, so every name runs on to the end of the file (tens of MiB each)",
       [] {
         Hostile h;
         const uint32_t count = (kFileSize - kTables) / 4;
         h.Tables(kFileSize / 4, kTables, kTables, kTables);
         for (uint32_t i = 0; i < count; ++i) h.Put32(kTables + 4 * i, ZeroFreeNear(0x01010101 + 4 * i));
         // The directory itself keeps its zeros; everything after it is zero-free.
         return h.bytes;
       }},
      {"sections-65535", "65,535 section headers (every one looked up for every RVA) and 500,000 names of real shape",
       [] {
         Hostile h(kFileSize, 0xFFFF);
         // The section table (2.6 MB) lies right after the NT headers: the directory moves past it.
         const uint32_t directory = 0x300000, names = 500000;
         const uint32_t nameTable = directory + 40, ordinals = nameTable + 4 * names, strings = ordinals + 2 * names;
         h.Put32(h.ntHeaders + kExportDirAt, directory);
         h.Put32(directory + kExpName, directory);
         h.Put32(directory + kExpNumberOfFunctions, 1);
         h.Put32(directory + kExpNumberOfNames, names);
         h.Put32(directory + kExpAddressOfFunctions, directory + 12);  // one entry: the Name field's RVA
         h.Put32(directory + kExpAddressOfNames, nameTable);
         h.Put32(directory + kExpAddressOfNameOrdinals, ordinals);
         // The first header maps the file 1:1; the others are empty and lie at scattered RVAs.
         for (uint32_t k = 1; k < 0xFFFF; ++k) {
           const uint32_t at = h.sectionTable + 40 * k;
           h.Put32(at + 8, 0x100);
           h.Put32(at + 12, 0x80000000u - 0x1000 * k);
         }
         uint32_t at = strings;
         for (uint32_t i = 0; i < names; ++i) {
           h.Put32(nameTable + 4 * i, at);
           const std::string name = "Function" + std::to_string(1000000 + i);
           std::memcpy(h.bytes.data() + at, name.c_str(), name.size() + 1);
           at += static_cast<uint32_t>(name.size()) + 1;
         }
         return h.bytes;
       }},
      {"code-without-return",
       "65,536 names of 65,536 functions at distinct RVAs in 60 MiB of code that has return opcode bytes "
       "in every window but never a return (mov eax, C3C3C3C3h over and over), so every estimate would "
       "walk its windows up to the file size",
       [] {
         return FunctionsInRepeatedCode({0xB8, 0xC3, 0xC3, 0xC3, 0xC3});
       }},
      {"nop-slides",
       "65,536 functions at distinct RVAs in 60 MiB of 95 nops and a mov eax, C3C3C3C3h in every 100 "
       "bytes: the most instructions a window can hold before its last return opcode byte, and no return",
       [] {
         std::vector<uint8_t> slide(95, 0x90);
         slide.insert(slide.end(), {0xB8, 0xC3, 0xC3, 0xC3, 0xC3});
         return FunctionsInRepeatedCode(slide);
       }},
      {"shape-cycle",
       "65,536 functions at distinct RVAs in 60 MiB of 10-byte instructions (five segment prefixes and "
       "mov reg, C3C3C3C3h) that cycle through 124,416 prefix, register and operand combinations: far "
       "more instruction shapes than the decoder remembers, every window starting on an instruction, "
       "and no return",
       [] {
         const uint8_t segments[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
         std::vector<uint8_t> cycle;
         for (uint32_t n = 0; n < 6 * 6 * 6 * 6 * 6 * 8 * 2; ++n) {
           uint32_t digits = n;
           for (int k = 0; k < 5; ++k, digits /= 6) cycle.push_back(segments[digits % 6]);
           cycle.push_back(static_cast<uint8_t>(0xB8 + digits % 8));  // mov reg, imm32
           // The operand's second byte reads as a SIB byte with base 5 or not.
           cycle.insert(cycle.end(), {0xC3, static_cast<uint8_t>(digits / 8 % 2 ? 0xC5 : 0xC3), 0xC3, 0xC3});
         }
         return FunctionsInRepeatedCode(cycle, 10);  // functions and windows start on instructions
       }},
      {"zero-code",
       "65,536 names of functions at distinct RVAs in 60 MiB of zero bytes (add [eax], al): no return "
       "opcode byte anywhere, again walked to the size bound",
       [] {
         Hostile h;
         const uint32_t names = 65536;
         const uint32_t functions = LayOutNames(h, names);
         for (uint32_t k = 0; k < names; ++k) h.Put32(functions + 4 * k, 0x00400000 + 13 * k);
         return h.bytes;
       }},
      {"deep-cxx-names",
       "about 26,000 C++ names of 2,048 bytes that nest as deep as that allows (pointers, function pointers, "
       "templates, in both grammars), names that double their text with each back-reference and names "
       "of 4,096 bytes, listed undecorated",
       DeepCxxNamesFile, "--demangle"},
      {"huge-image", "SizeOfImage 0xFFFFFFFF and a section claiming 0x7FFFFFFF bytes of virtual and raw size",
       [] {
         Hostile h;
         h.Put32(h.ntHeaders + kSizeOfImageAt, 0xFFFFFFFF);
         h.Put32(h.sectionTable + 8, 0x7FFFFFFF);
         h.Put32(h.sectionTable + 16, 0x7FFFFFFF);
         const uint32_t names = 100000;
         h.Tables(names, kTables, kTables, kTables);
         for (uint32_t i = 0; i < names; ++i) h.Put32(kTables + 4 * i, 0x03000000 + 64 * i);
         return h.bytes;
       }},
  };
}

}  // namespace kestrivo::test::hostile
