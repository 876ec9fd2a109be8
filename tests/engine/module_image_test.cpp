// The loader-style image: every byte where the layout rules put it, whatever
// the order and size of the reads that ask for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "argcount/loader/module_image.h"
#include "pe_fixture.h"

namespace kestrivo::test {
namespace {

struct SectionSpec {
  uint32_t virtualAddress, virtualSize, rawSize, rawPointer;
};

constexpr uint32_t kSizeOfHeaders = 0x300, kSizeOfImage = 0x5080, kFileSize = 0x1200;

// Sections that overlap, nest, have no virtual size, run past the file's end or
// lie wholly past it; the image ends inside the last one.
const std::vector<SectionSpec> kSections = {
    {0x1000, 0x800, 0x400, 0x400},     // raw data shorter than the section: zeros after it
    {0x1400, 0x1000, 0x1000, 0x800},   // starts inside the first, which wins there; raw data past the file's end
    {0x3000, 0, 0x100, 0x200},         // no virtual size: the raw size counts
    {0x3080, 0x10, 0, 0},              // inside the one before, which wins
    {0x5000, 0x100, 0x100, 0x100000},  // raw data wholly past the end; the image ends 0x80 into it
};

std::vector<uint8_t> LayoutFile() {
  BuiltDll f;
  f.bytes.resize(kFileSize);
  for (uint32_t at = 0; at < kFileSize; ++at)
    f.bytes[at] = static_cast<uint8_t>(at * 7 + 3);  // bytes tell their offset
  f.Put16(0, 0x5A4D);
  f.Put32(60, f.ntHeaders);
  f.Put32(f.ntHeaders, 0x4550);
  f.Put16(f.ntHeaders + kMachineAt, 0x14C);
  f.Put16(f.ntHeaders + kNumberOfSectionsAt, static_cast<uint16_t>(kSections.size()));
  f.Put32(f.ntHeaders + kSizeOfImageAt, kSizeOfImage);
  f.Put32(f.ntHeaders + kSizeOfHeadersAt, kSizeOfHeaders);
  f.Put32(f.ntHeaders + kExportDirAt, 0);
  f.Put32(f.ntHeaders + kExportSizeAt, 0);
  for (size_t k = 0; k < kSections.size(); ++k) {
    const uint32_t at = f.sectionTable + 40 * static_cast<uint32_t>(k);
    f.Put32(at + 8, kSections[k].virtualSize);
    f.Put32(at + 12, kSections[k].virtualAddress);
    f.Put32(at + 16, kSections[k].rawSize);
    f.Put32(at + 20, kSections[k].rawPointer);
  }
  return f.bytes;
}

// The rules, byte by byte: the first section in table order whose span (its
// virtual size, or its raw size when that is 0) holds the RVA shows its raw
// data and zeros after it; the headers show at the start; nothing is readable
// from SizeOfImage on.
std::optional<uint8_t> ExpectedByte(const std::vector<uint8_t>& file, uint32_t rva) {
  if (rva >= kSizeOfImage) return std::nullopt;
  const auto fileByte = [&file](uint64_t offset) -> uint8_t { return offset < file.size() ? file[offset] : 0; };
  for (const SectionSpec& s : kSections) {
    const uint64_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
    if (rva < s.virtualAddress || rva >= s.virtualAddress + span) continue;
    const uint64_t inSection = rva - s.virtualAddress;
    return inSection < std::min<uint64_t>(s.rawSize, span) ? fileByte(s.rawPointer + inSection) : 0;
  }
  return rva < kSizeOfHeaders ? fileByte(rva) : 0;
}

TEST(ModuleImage, EveryReadGivesTheBytesOfTheLayoutRules) {
  const std::vector<uint8_t> file = LayoutFile();
  const std::unique_ptr<ModuleImage> image = ModuleImage::Load(FileMap::Borrow(file));
  ASSERT_NE(image, nullptr);

  // Every start, in an order that jumps between sections (the image remembers
  // the section it read last), with lengths from one byte to more than a section.
  std::vector<uint32_t> starts(kSizeOfImage + 0x100);
  for (uint32_t k = 0; k < starts.size(); ++k) starts[k] = k;
  std::shuffle(starts.begin(), starts.end(), std::mt19937(7));
  std::vector<uint8_t> out(0x900);
  for (const uint32_t rva : starts) {
    for (const size_t length : {size_t{1}, size_t{2}, size_t{4}, size_t{100}, size_t{0x900}}) {
      const size_t got = image->Read(rva, out.data(), length);
      ASSERT_EQ(got, rva >= kSizeOfImage ? 0 : std::min<size_t>(length, kSizeOfImage - rva)) << std::hex << rva;
      for (size_t k = 0; k < got; ++k)
        ASSERT_EQ(out[k], ExpectedByte(file, static_cast<uint32_t>(rva + k))) << std::hex << rva << "+" << k;
    }
  }
}

}  // namespace
}  // namespace kestrivo::test
