#pragma once
// What the two C++ name readers share (msvc_names.cpp, itanium_names.cpp):
// the stack-size view of a type, the cursor over a name and its bound on
// nesting. Only argcount/names/ includes this.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "argcount/names/mangled_names.h"

namespace kestrivo::name_reading {

// The most `ret imm16` can pop in whole 4-byte slots.
constexpr int32_t kMaxStackBytes = 65532;
// Types nest in names (pointers to pointers, template arguments); deeper than
// this, a name is taken as unreadable rather than followed further.
constexpr int kMaxDepth = 64;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsIdentifierChar(char c) { return IsDigit(c) || IsUpper(c) || IsLower(c) || c == '_' || c == '$'; }

// A parameter or result type as far as the stack is concerned.
struct TypeInfo {
  int32_t slots = 1;        // 4-byte stack slots as an argument; -1: unknown (a class by value)
  bool inRegister = false;  // an integer or pointer that fastcall may pass in ECX or EDX
  bool isRecord = false;    // a class, struct or union by value
  bool isVoid = false;
};

constexpr TypeInfo kInteger{1, true, false, false};
constexpr TypeInfo kRecord{-1, false, true, false};
constexpr TypeInfo kVoid{0, false, false, true};
inline TypeInfo Wide(int32_t slots) { return TypeInfo{slots, false, false, false}; }

inline NameStackBytes Settled(int32_t bytes) { return NameStackBytes{bytes, {}}; }

// `bytes`, with the other counts in rising order, without repeats or `bytes` itself.
inline NameStackBytes WithAlternatives(int32_t bytes, std::vector<int32_t> alternatives) {
  std::sort(alternatives.begin(), alternatives.end());
  alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
  alternatives.erase(std::remove(alternatives.begin(), alternatives.end(), bytes), alternatives.end());
  return NameStackBytes{bytes, std::move(alternatives)};
}

// The position in a mangled name, and how deep its readers have nested.
class NameCursor {
 protected:
  explicit NameCursor(std::string_view name) : s_(name) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  bool Take(char c) {
    if (AtEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool TakeText(std::string_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  // The next byte, consumed; '\0' at the end, where nothing is consumed.
  char Next() { return AtEnd() ? '\0' : s_[pos_++]; }
  // `read` one level deeper; nothing at the end of the name or past kMaxDepth.
  template <typename Read>
  auto Deeper(Read read) -> decltype(read()) {
    if (AtEnd() || depth_ >= kMaxDepth) return std::nullopt;
    ++depth_;
    auto result = read();
    --depth_;
    return result;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// The readers of the two grammars: what an MSVC name (`?...`) and an Itanium
// name (`_Z...`) say about the bytes their function pops.
// `classBytes`: the stack bytes of each class the name passes by value, in
// parameter order (ReadNameStackBytes with class sizes).
std::optional<NameStackBytes> ReadMsvcName(std::string_view name, std::span<const int32_t> classBytes = {});
std::optional<NameStackBytes> ReadItaniumName(std::string_view name);

}  // namespace kestrivo::name_reading
