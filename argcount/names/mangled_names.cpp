#include "argcount/names/mangled_names.h"

#include <algorithm>

#include "argcount/names/name_reading.h"

namespace kestrivo {
namespace {

using namespace name_reading;

// Decorations: Name@N, _Name@N, @Name@N.

struct Decoration {
  bool fastcall = false;
  int32_t bytes = 0;
};

// N as a compiler writes it: decimal digits without a leading zero, a whole
// number of 4-byte slots.
std::optional<int32_t> DecorationBytes(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  int32_t bytes = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    bytes = bytes * 10 + (c - '0');
  }
  if (bytes % 4 != 0 || bytes > kMaxStackBytes) return std::nullopt;
  return bytes;
}

// The decoration of `name` when it is an identifier followed by `@N`, with a
// leading '@' for fastcall. An '@' anywhere else (C++ names, odd texts) is no
// decoration.
std::optional<Decoration> SplitDecoration(std::string_view name) {
  size_t at = name.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::optional<int32_t> bytes = DecorationBytes(name.substr(at + 1));
  if (!bytes) return std::nullopt;
  std::string_view body = name.substr(0, at);
  Decoration decoration;
  decoration.bytes = *bytes;
  if (body[0] == '@') {
    decoration.fastcall = true;
    body.remove_prefix(1);
  }
  if (body.empty() || IsDigit(body[0]) || !std::all_of(body.begin(), body.end(), IsIdentifierChar)) {
    return std::nullopt;
  }
  return decoration;
}

NameStackBytes FromDecoration(const Decoration& decoration) {
  const int32_t n = decoration.bytes;
  if (!decoration.fastcall) {
    // GCC leaves a hidden result pointer out of N but pops it.
    std::vector<int32_t> hidden;
    if (n + 4 <= kMaxStackBytes) hidden.push_back(n + 4);
    return WithAlternatives(n, std::move(hidden));
  }
  // Usually the first two arguments are 4-byte integers in ECX and EDX; with
  // fewer of them (8-byte or floating-point arguments) more stays on the stack.
  std::vector<int32_t> others;
  for (int32_t inRegisters : {0, 4}) {
    if (n - inRegisters >= 0) others.push_back(n - inRegisters);
  }
  return WithAlternatives(std::max(n - 8, 0), std::move(others));
}

}  // namespace

std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName) {
  if (exportName.empty()) return std::nullopt;
  if (exportName[0] == '?') return ReadMsvcName(exportName);
  if (std::optional<Decoration> decoration = SplitDecoration(exportName)) return FromDecoration(*decoration);
  if (exportName.substr(0, 2) == "_Z") return ReadItaniumName(exportName);
  return std::nullopt;
}

std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName, std::span<const int32_t> classBytes) {
  if (!exportName.starts_with('?')) return std::nullopt;
  return ReadMsvcName(exportName, classBytes);
}

std::optional<int32_t> StackBytesFromName(std::string_view exportName) {
  std::optional<NameStackBytes> read = ReadNameStackBytes(exportName);
  if (!read) return std::nullopt;
  return read->bytes;
}

bool IsMangledCxxName(std::string_view exportName) {
  return (!exportName.empty() && exportName[0] == '?') || exportName.substr(0, 2) == "_Z";
}

bool HasCallDecoration(std::string_view exportName) {
  return !exportName.empty() && exportName[0] != '?' && SplitDecoration(exportName).has_value();
}

}  // namespace kestrivo
