#pragma once
// Shared by the fuzz targets and the seed maker: how a listing input is split
// into files, and a recording view that checks every row.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recording_view.h"

namespace kestrivo::fuzz {

// A listing input is the listed file, optionally followed by the separator and
// the bytes of a.dll, and again by the separator and the bytes of b.dll: the
// DLLs that forwarded exports may lead to (also to each other, or back).
inline constexpr std::string_view kDllSeparator = "@@KESTRIVO-NEXT-DLL@@";

inline std::vector<std::span<const uint8_t>> SplitListingInput(const uint8_t* data, size_t size) {
  std::vector<std::span<const uint8_t>> parts;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  while (parts.size() < 2) {
    const size_t cut = all.find(kDllSeparator, from);
    if (cut == std::string_view::npos) break;
    parts.push_back({data + from, cut - from});
    from = cut + kDllSeparator.size();
  }
  parts.push_back({data + from, size - from});
  return parts;
}

inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// Records rows and checks, as they arrive, what every listing must satisfy.
class CheckingView final : public test::RecordingView {
 public:
  void Row(const ListedExport& row) override {
    if (row.nameIndex != static_cast<int64_t>(rows.size())) Fail("rows out of order");
    // retn takes a 16-bit operand: 0 to 0xFFFF / 4.
    if (row.args && (*row.args < 0 || *row.args > 16383)) Fail("argument count", std::to_string(*row.args));
    if (row.name.find('\0') != std::string_view::npos) Fail("name holds a zero byte");
    RecordingView::Row(row);
    const ExportRow& texts = rows.back();
    if (!IsHex(texts.ordinal) || texts.ordinal.size() < 4 || texts.ordinal.size() > 5)
      Fail("ordinal text", texts.ordinal);
    if (texts.rva.size() != 8 || !IsHex(texts.rva)) Fail("address text", texts.rva);
    if (texts.offset.size() != 8 || !IsHex(texts.offset)) Fail("address text", texts.offset);
  }

 private:
  static bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  }
};

}  // namespace kestrivo::fuzz
