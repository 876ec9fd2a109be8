#include "image/image_state.h"

#include <algorithm>
#include <cstring>

#include "image/work_counts.h"

namespace kestrivo {

bool ReadImageHeaders(ImageFile& file, ImageState& state) {
  uint8_t dos[sizeof(IMAGE_DOS_HEADER)];
  if (file.ReadBytes(dos, sizeof dos) < sizeof dos) return false;
  std::memcpy(&state.DosHeader, dos, sizeof dos);
  if (state.DosHeader.e_magic != kDosMagic) return false;

  // A negative e_lfanew fails the seek; the NT headers are then read from
  // wherever the position is (just after the DOS header) and tested there.
  const int32_t lfanew = state.DosHeader.e_lfanew;
  file.Seek(lfanew);
  uint8_t nt[sizeof(IMAGE_NT_HEADERS32)];
  if (file.ReadBytes(nt, sizeof nt) < sizeof nt) return false;
  std::memcpy(&state.NtHeaders, nt, sizeof nt);
  if (state.NtHeaders.Signature != kNtSignature) return false;

  // A 64-bit image: the same file header, a longer optional header.
  state.Format = state.NtHeaders.OptionalHeader.Magic == kPe32PlusMagic ? ImageFormat::kPe32Plus : ImageFormat::kPe32;
  int64_t sectionTable = static_cast<int64_t>(lfanew) + 248;
  if (state.Format == ImageFormat::kPe32Plus) {
    uint8_t nt64[sizeof(IMAGE_NT_HEADERS64)];
    std::memcpy(nt64, nt, sizeof nt);
    if (file.ReadBytes(nt64 + sizeof nt, sizeof nt64 - sizeof nt) < sizeof nt64 - sizeof nt) return false;
    std::memcpy(&state.NtHeaders64, nt64, sizeof nt64);
    sectionTable = static_cast<int64_t>(lfanew) + 24 + state.NtHeaders64.FileHeader.SizeOfOptionalHeader;
  }

  // The section table is read for every file that passed the "PE" test, also
  // one without an import directory: forwarder-only and resource DLLs list too.
  const size_t count = state.NtHeaders.FileHeader.NumberOfSections;
  state.Sections.assign(count, IMAGE_SECTION_HEADER{});
  file.Seek(static_cast<int32_t>(static_cast<uint32_t>(sectionTable)));
  const size_t want = count * sizeof(IMAGE_SECTION_HEADER);
  if (want == 0) return true;
  // A short read fails the step and leaves the table zeroed.
  std::vector<uint8_t> bytes(want);
  if (file.ReadBytes(bytes.data(), want) < want) return false;
  std::memcpy(state.Sections.data(), bytes.data(), want);
  return true;
}

const IMAGE_DATA_DIRECTORY* DataDirectories(const ImageState& state) {
  return state.Format == ImageFormat::kPe32Plus ? state.NtHeaders64.OptionalHeader.DataDirectory
                                                : state.NtHeaders.OptionalHeader.DataDirectory;
}

namespace {

int32_t DeltaOf(const IMAGE_SECTION_HEADER& s) {
  return static_cast<int32_t>(static_cast<uint32_t>(int64_t{s.VirtualAddress} - s.PointerToRawData));
}

// The bytes a section holds in memory, [VirtualAddress, VirtualAddress + Misc.VirtualSize).
HalfOpen Holds(const IMAGE_SECTION_HEADER& s) {
  const int64_t start = s.VirtualAddress;
  return {start, start + s.Misc.VirtualSize};
}

// The byte just past a section's end, which it also answers for.
HalfOpen PastItsEnd(const IMAGE_SECTION_HEADER& s) {
  const int64_t end = Holds(s).end;
  return s.Misc.VirtualSize < 0 ? HalfOpen{0, 0} : HalfOpen{end, end + 1};
}

std::vector<HalfOpen> SpansOf(const std::vector<IMAGE_SECTION_HEADER>& sections,
                              HalfOpen (*span)(const IMAGE_SECTION_HEADER&)) {
  std::vector<HalfOpen> spans;
  spans.reserve(sections.size());
  for (const IMAGE_SECTION_HEADER& s : sections) spans.push_back(span(s));
  return spans;
}

}  // namespace

int32_t RvaDelta(const ImageState& state, int32_t rva) {
  // The first section in table order that holds the RVA.
  for (const IMAGE_SECTION_HEADER& s : state.Sections) {
    ++workCounts.sectionsLookedAt;
    const HalfOpen holds = Holds(s);
    if (rva >= holds.start && rva < holds.end) return DeltaOf(s);
  }
  // Else the first whose end it is: the bound is inclusive, but a section that
  // starts right there (.edata after a .bss without raw data) comes first.
  for (const IMAGE_SECTION_HEADER& s : state.Sections) {
    ++workCounts.sectionsLookedAt;
    if (s.Misc.VirtualSize >= 0 && rva == Holds(s).end) return DeltaOf(s);
  }
  return 0;
}

RvaDeltaIndex::RvaDeltaIndex(const std::vector<IMAGE_SECTION_HEADER>& sections)
    : cover_([&sections] {
        std::vector<HalfOpen> spans = SpansOf(sections, Holds);
        const std::vector<HalfOpen> pastEnds = SpansOf(sections, PastItsEnd);
        spans.insert(spans.end(), pastEnds.begin(), pastEnds.end());
        return spans;
      }()) {
  deltas_.reserve(2 * sections.size());
  for (int round = 0; round < 2; ++round)
    for (const IMAGE_SECTION_HEADER& s : sections) deltas_.push_back(DeltaOf(s));
}

}  // namespace kestrivo
