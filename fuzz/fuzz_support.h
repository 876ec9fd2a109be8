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
  int statusWrites = 0;

  void ClearRows() override {
    if (clears != 0 || !rows.empty()) Fail("ClearRows not once and first");
    RecordingView::ClearRows();
  }
  int AppendRow(std::string_view text) override {
    if (clears != 1) Fail("row before ClearRows");
    if (!IsHex(text) || text.size() < 4 || text.size() > 5) Fail("ordinal text", std::string(text));
    return RecordingView::AppendRow(text);
  }
  void SetCellText(int row, int column, std::string_view text) override {
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 1 || column > 4) Fail("cell out of range");
    if (column == 2) {
      // retn takes a 16-bit operand: 0 to 0xFFFF / 4.
      char* end = nullptr;
      const std::string digits(text);
      const long value = std::strtol(digits.c_str(), &end, 10);
      if (digits.empty() || *end != '\0' || value < 0 || value > 16383) Fail("argument count", digits);
    }
    if ((column == 3 || column == 4) && (text.size() != 8 || !IsHex(text))) Fail("address text", std::string(text));
    if (column == 1 && text.find('\0') != std::string_view::npos) Fail("name holds a zero byte");
    RecordingView::SetCellText(row, column, text);
  }
  void SetStatusText(int part, std::string_view text) override {
    ++statusWrites;
    if (part != 3 || text != std::to_string(rows.size())) Fail("status text", std::string(text));
    RecordingView::SetStatusText(part, text);
  }

 private:
  static bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  }
};

}  // namespace kestrivo::fuzz
