#pragma once
// The headers of a PE image as read from its file: DOS header, NT headers and
// section table, with the Windows SDK's structure and field names. A 32-bit
// image (PE32) and a 64-bit one (PE32+) differ only in their optional header;
// nothing here loads or runs the image.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/first_cover.h"
#include "image/image_file.h"

namespace kestrivo {

static_assert(std::endian::native == std::endian::little, "headers are copied byte for byte from little-endian files");

#pragma pack(push, 1)
struct IMAGE_DOS_HEADER {
  uint16_t e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc,
      e_ovno;
  uint16_t e_res[4];
  uint16_t e_oemid, e_oeminfo;
  uint16_t e_res2[10];
  int32_t e_lfanew;
};

struct IMAGE_FILE_HEADER {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp, PointerToSymbolTable, NumberOfSymbols;
  uint16_t SizeOfOptionalHeader, Characteristics;
};

struct IMAGE_DATA_DIRECTORY {
  int32_t VirtualAddress;
  int32_t Size;
};

struct IMAGE_OPTIONAL_HEADER32 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion, MinorLinkerVersion;
  uint32_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode, BaseOfData,
      ImageBase, SectionAlignment, FileAlignment;
  uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
      MajorSubsystemVersion, MinorSubsystemVersion;
  uint32_t Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  uint16_t Subsystem, DllCharacteristics;
  uint32_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit, LoaderFlags, NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[16];
};

struct IMAGE_NT_HEADERS32 {
  uint32_t Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};

struct IMAGE_OPTIONAL_HEADER64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion, MinorLinkerVersion;
  uint32_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment, FileAlignment;
  uint16_t MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
      MajorSubsystemVersion, MinorSubsystemVersion;
  uint32_t Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  uint16_t Subsystem, DllCharacteristics;
  uint64_t SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  uint32_t LoaderFlags, NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[16];
};

struct IMAGE_NT_HEADERS64 {
  uint32_t Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER64 OptionalHeader;
};

struct IMAGE_SECTION_HEADER {
  uint8_t Name[8];
  union {
    int32_t PhysicalAddress;
    int32_t VirtualSize;
  } Misc;
  int32_t VirtualAddress;
  int32_t SizeOfRawData;
  int32_t PointerToRawData;
  int32_t PointerToRelocations, PointerToLinenumbers;
  uint16_t NumberOfRelocations, NumberOfLinenumbers;
  uint32_t Characteristics;
};

struct IMAGE_EXPORT_DIRECTORY {
  uint32_t Characteristics, TimeDateStamp;
  uint16_t MajorVersion, MinorVersion;
  int32_t Name;
  int32_t Base;
  int32_t NumberOfFunctions;
  int32_t NumberOfNames;
  int32_t AddressOfFunctions;
  int32_t AddressOfNames;
  int32_t AddressOfNameOrdinals;
};
#pragma pack(pop)

static_assert(sizeof(IMAGE_DOS_HEADER) == 64);
static_assert(sizeof(IMAGE_NT_HEADERS32) == 248);
static_assert(sizeof(IMAGE_NT_HEADERS64) == 264);
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40);

constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr uint32_t kNtSignature = 0x4550;  // "PE\0\0"
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;

// The layout a file's headers were read with. Only PE32+ (Magic 0x20B) is told
// apart: a file with any other Magic is read as PE32.
enum class ImageFormat { kPe32, kPe32Plus };

// The longest export name the engine reads: no linker writes one anywhere near
// this long (MSVC stops decorated names at 4 KiB), while a hostile file can make
// every name run on through megabytes without a terminating zero.
constexpr size_t kMaxExportNameLength = 64 * 1024;

// The headers of the file read last. Refilled in place by every ReadImageHeaders;
// nothing is cleared between files.
struct ImageState {
  IMAGE_DOS_HEADER DosHeader{};
  ImageFormat Format = ImageFormat::kPe32;
  IMAGE_NT_HEADERS32 NtHeaders{};    // the PE32 layout, read from every file
  IMAGE_NT_HEADERS64 NtHeaders64{};  // the PE32+ layout, read when Format says so
  std::vector<IMAGE_SECTION_HEADER> Sections;
};

// Reads DOS header, NT headers (at e_lfanew) and the section table of `file`,
// whose position is 0. A PE32 file's section table is taken 248 bytes after the
// NT headers' start, whatever SizeOfOptionalHeader says; a PE32+ file's where
// the loader finds it, SizeOfOptionalHeader bytes after the file header. True
// only when all were read in full and "MZ" and "PE" matched.
bool ReadImageHeaders(ImageFile& file, ImageState& state);

// The data directory entries of the layout the headers were read with.
const IMAGE_DATA_DIRECTORY* DataDirectories(const ImageState& state);

// VirtualAddress - PointerToRawData of the first section, in table order, whose
// [VirtualAddress, VirtualAddress + Misc.VirtualSize) holds `rva`; else of the
// first that ends just before it (the upper bound is inclusive when no section
// holds that byte); 0 when neither. The file position of an RVA is rva - delta.
int32_t RvaDelta(const ImageState& state, int32_t rva);

// The same answers as RvaDelta, from an index built once, so that a listing
// with many names over a large section table stays linear.
class RvaDeltaIndex {
 public:
  explicit RvaDeltaIndex(const std::vector<IMAGE_SECTION_HEADER>& sections);
  int32_t Delta(int32_t rva) const {
    const int32_t k = cover_.Find(rva).index;
    return k < 0 ? 0 : deltas_[static_cast<size_t>(k)];
  }

 private:
  // Per interval of the cover: the bytes each section holds, then the byte
  // just past each, so that the first cover prefers a section that holds the
  // RVA. One cover rather than two: a second lookup for RVAs outside every
  // section cost 0.05-0.1 s of a walk over 16.9 million names (bound 2 s).
  std::vector<int32_t> deltas_;
  FirstCover cover_;
};

}  // namespace kestrivo
