#include "argcount/mangled_names.h"

#include <algorithm>
#include <array>
#include <span>

namespace kestrivo {
namespace {

// The most `ret imm16` can pop in whole 4-byte slots.
constexpr int32_t kMaxStackBytes = 65532;
// Types nest in names (pointers to pointers, template arguments); deeper than
// this, a name is taken as unreadable rather than followed further.
constexpr int kMaxDepth = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsIdentifierChar(char c) { return IsDigit(c) || IsUpper(c) || IsLower(c) || c == '_' || c == '$'; }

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
TypeInfo Wide(int32_t slots) { return TypeInfo{slots, false, false, false}; }

NameStackBytes Settled(int32_t bytes) { return NameStackBytes{bytes, {}}; }

// `bytes`, with the other counts in rising order, without repeats or `bytes` itself.
NameStackBytes WithAlternatives(int32_t bytes, std::vector<int32_t> alternatives) {
  std::sort(alternatives.begin(), alternatives.end());
  alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
  alternatives.erase(std::remove(alternatives.begin(), alternatives.end(), bytes), alternatives.end());
  return NameStackBytes{bytes, std::move(alternatives)};
}

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// MSVC: ?name@scope@@<function class><this qualifiers><convention><result><parameters>Z

class MsvcReader : NameCursor {
 public:
  // `classBytes`: the stack bytes of each class passed by value, in parameter order.
  explicit MsvcReader(std::string_view name, std::span<const int32_t> classBytes = {})
      : NameCursor(name), classBytes_(classBytes) {}

  std::optional<NameStackBytes> Read() {
    if (!Take('?')) return std::nullopt;
    if (!ReadFunctionName() || !ReadQualifiedName()) return std::nullopt;
    return ReadFunctionType();
  }

 private:
  enum class Convention { Cdecl, Pascal, Thiscall, Stdcall, Fastcall };

  // A simple name fragment up to its '@'.
  bool ReadFragment() {
    size_t at = s_.find('@', pos_);
    if (at == std::string_view::npos || at == pos_) return false;
    pos_ = at + 1;
    return true;
  }

  // A number: '?' for negative, then 0-9 for 1 to 10, or hex digits A-P ending in '@'.
  std::optional<uint64_t> ReadNumber() {
    Take('?');
    if (IsDigit(Peek())) return static_cast<uint64_t>(Next() - '0') + 1;
    size_t start = pos_;
    uint64_t value = 0;
    while (Peek() >= 'A' && Peek() <= 'P') value = (value << 4) + static_cast<uint64_t>(Next() - 'A');
    if (pos_ == start || pos_ - start > 8 || !Take('@')) return std::nullopt;
    return value;
  }

  // The function's own name: a plain fragment, an operator code (`?0` for a
  // constructor, `?1` for a destructor, ...) or a template `?$name@args@`.
  bool ReadFunctionName() {
    if (Take('?')) {
      if (Take('$')) return ReadTemplateRest();
      constructor_ = Peek() == '0';
      return ReadOperatorCode();
    }
    return ReadFragment();
  }

  // The enclosing scopes, innermost first, up to the '@' that ends the name.
  bool ReadQualifiedName() {
    for (int fragments = 0; fragments < kMaxDepth; ++fragments) {
      if (Take('@')) return true;
      if (IsDigit(Peek())) {  // a name seen before
        ++pos_;
        continue;
      }
      if (Take('?')) {
        if (Take('$')) {
          if (!ReadTemplateRest()) return false;
          continue;
        }
        if (Peek() != 'A') return false;  // only `?A0x...@`, an anonymous namespace
        if (!ReadFragment()) return false;
        continue;
      }
      if (!ReadFragment()) return false;
    }
    return false;
  }

  // An operator code after its '?': one character, or '_' and one ('?_R' type
  // descriptors, '?_C' string literals and '?__' helpers are no functions).
  bool ReadOperatorCode() {
    if (Take('_')) {
      char c = Peek();
      if (c == 'R' || c == 'C' || c == '_' || AtEnd()) return false;
      ++pos_;
      return true;
    }
    if (!IsDigit(Peek()) && !IsUpper(Peek())) return false;
    ++pos_;
    return true;
  }

  // `name@args@` after `?$`, the name possibly an operator (`?$?H...`);
  // template arguments have back-references of their own.
  bool ReadTemplateRest() {
    if (Take('?')) {
      if (!ReadOperatorCode()) return false;
    } else if (!ReadFragment()) {
      return false;
    }
    if (depth_ >= kMaxDepth) return false;
    ++depth_;
    Backrefs outer = backrefs_;
    backrefs_ = Backrefs{};
    bool ok = false;
    for (;;) {
      if (Take('@')) {
        ok = true;
        break;
      }
      if (AtEnd()) break;
      if (TakeText("$0")) {  // an integer
        if (!ReadNumber()) break;
      } else if (TakeText("$$V") || TakeText("$$Z") || TakeText("$$$V")) {  // empty packs
      } else if (TakeText("$$C")) {                                         // a qualified type
        if (Peek() < 'A' || Peek() > 'D') break;
        ++pos_;
        if (!ReadType()) break;
      } else if (Peek() == '$' && Peek(1) != '$') {
        break;  // addresses, member pointers and other constants
      } else if (IsDigit(Peek())) {
        ++pos_;
      } else if (!ReadParameter()) {
        break;
      }
    }
    backrefs_ = outer;
    --depth_;
    return ok;
  }

  std::optional<TypeInfo> ReadType() {
    return Deeper([this] { return ReadTypeBody(); });
  }

  std::optional<TypeInfo> ReadTypeBody() {
    char c = Next();
    switch (c) {
      case 'X':
        return kVoid;
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
      case 'H':
      case 'I':
      case 'J':
      case 'K':
        return kInteger;  // char, short, int and long, signed or not
      case 'M':
        return Wide(1);  // float
      case 'N':
      case 'O':
        return Wide(2);  // double, long double (8 bytes in MSVC)
      case '_': {
        char d = Next();
        if (d == 'J' || d == 'K') return Wide(2);  // __int64, unsigned __int64
        if (d == 'N' || d == 'W' || d == 'S' || d == 'U' || d == 'Q' || (d >= 'D' && d <= 'I')) return kInteger;
        return std::nullopt;
      }
      case 'T':
      case 'U':
      case 'V':  // union, struct, class
        if (!ReadQualifiedNameOfType()) return std::nullopt;
        return kRecord;
      case 'W':  // enum, with its underlying type 0-7
        if (!IsDigit(Peek()) || Peek() > '7') return std::nullopt;
        ++pos_;
        if (!ReadQualifiedNameOfType()) return std::nullopt;
        return kInteger;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
      case 'A':
      case 'B':  // pointers and references
        if (!ReadPointee()) return std::nullopt;
        return kInteger;
      case '$':
        if (TakeText("$T")) return kInteger;  // std::nullptr_t
        if (TakeText("$C")) {                 // a qualified type where qualifiers are not usually written
          if (Peek() < 'A' || Peek() > 'D') return std::nullopt;
          ++pos_;
          return ReadType();
        }
        if (TakeText("$Q") || TakeText("$R")) {  // rvalue references
          if (!ReadPointee()) return std::nullopt;
          return kInteger;
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // A class or enum name in a type: a template name may start it.
  bool ReadQualifiedNameOfType() {
    if (Take('?')) {
      if (!Take('$') || !ReadTemplateRest()) return false;
    } else if (IsDigit(Peek())) {
      ++pos_;
    } else if (!ReadFragment()) {
      return false;
    }
    return ReadQualifiedName();
  }

  // What a pointer or reference points to: modifiers, then a function type
  // (`6`), or qualifiers and a type, or an array.
  bool ReadPointee() {
    while (Peek() == 'E' || Peek() == 'I' || Peek() == 'F') ++pos_;
    if (Take('6')) return ReadFunctionSignature(false).has_value();
    char cv = Peek();
    if (cv < 'A' || cv > 'D') return false;  // member pointers (`8`, `Q`-`T`) have sizes of their own
    ++pos_;
    if (Take('Y')) {  // array: the number of dimensions, each dimension, the element type
      std::optional<uint64_t> dimensions = ReadNumber();
      if (!dimensions || *dimensions > s_.size()) return false;
      for (uint64_t i = 0; i < *dimensions; ++i) {
        if (!ReadNumber()) return false;
      }
    }
    return ReadType().has_value();
  }

  // A parameter in a list: a type, or a digit naming an earlier parameter
  // type that took more than one byte to write.
  std::optional<TypeInfo> ReadParameter() {
    if (IsDigit(Peek())) {
      size_t index = static_cast<size_t>(s_[pos_++] - '0');
      if (index >= backrefs_.count) return std::nullopt;
      return backrefs_.types[index];
    }
    size_t start = pos_;
    std::optional<TypeInfo> type = ReadType();
    if (type && pos_ - start > 1 && backrefs_.count < backrefs_.types.size()) {
      backrefs_.types[backrefs_.count++] = *type;
    }
    return type;
  }

  struct Signature {
    Convention convention = Convention::Cdecl;
    std::optional<TypeInfo> result;  // none for constructors and destructors
    std::vector<TypeInfo> parameters;
    bool variadic = false;
  };

  // <convention><result><parameters><throw specification>, as after the
  // function class and this-qualifiers.
  std::optional<Signature> ReadFunctionSignature(bool outermost) {
    Signature signature;
    char convention = Next();
    switch (convention) {
      case 'A':
      case 'B':
        signature.convention = Convention::Cdecl;
        break;
      case 'C':
      case 'D':
        signature.convention = Convention::Pascal;
        break;
      case 'E':
      case 'F':
        signature.convention = Convention::Thiscall;
        break;
      case 'G':
      case 'H':
        signature.convention = Convention::Stdcall;
        break;
      case 'I':
      case 'J':
        signature.convention = Convention::Fastcall;
        break;
      default:
        return std::nullopt;  // clrcall, vectorcall and others
    }
    if (!Take('@')) {
      if (Take('?')) {  // qualifiers of a class result
        if (Peek() < 'A' || Peek() > 'D') return std::nullopt;
        ++pos_;
      }
      signature.result = ReadType();
      if (!signature.result) return std::nullopt;
    }
    if (!Take('X')) {  // `X`: no parameters
      for (;;) {
        if (Take('@')) break;
        if (Take('Z')) {
          signature.variadic = true;
          break;
        }
        if (AtEnd() || signature.parameters.size() > static_cast<size_t>(kMaxStackBytes / 4)) return std::nullopt;
        std::optional<TypeInfo> parameter = ReadParameter();
        if (!parameter || parameter->isVoid) return std::nullopt;
        signature.parameters.push_back(*parameter);
      }
    }
    if (!Take('Z')) return std::nullopt;  // the throw specification
    if (outermost && !AtEnd()) return std::nullopt;
    return signature;
  }

  std::optional<NameStackBytes> ReadFunctionType() {
    char functionClass = Next();
    bool instance = true;
    if (functionClass == 'Y' || functionClass == 'Z') {
      instance = false;  // a free function
    } else if (functionClass == 'G' || functionClass == 'H' || functionClass == 'O' || functionClass == 'P' ||
               functionClass == 'W' || functionClass == 'X') {
      if (!ReadNumber()) return std::nullopt;  // adjustor thunk: the this-adjustment
    } else if (functionClass >= 'A' && functionClass <= 'V') {
      int kind = (functionClass - 'A') % 8;  // per access: plain, far, static, static far, virtual, virtual far
      if (kind == 2 || kind == 3) instance = false;
    } else {
      return std::nullopt;  // data (`0`-`9`) and vtordisp thunks (`$`)
    }
    if (instance) {
      while (Peek() == 'E' || Peek() == 'I' || Peek() == 'F') ++pos_;  // __ptr64, __restrict, __unaligned
      if (Peek() == 'G' || Peek() == 'H') ++pos_;                      // & and && qualifiers
      if (Peek() < 'A' || Peek() > 'D') return std::nullopt;           // const and volatile of this
      ++pos_;
    }
    std::optional<Signature> signature = ReadFunctionSignature(true);
    if (!signature) return std::nullopt;
    if (signature->variadic || signature->convention == Convention::Cdecl) return Settled(0);

    const bool fastcall = signature->convention == Convention::Fastcall;
    // Fastcall passes the first two 4-byte integers or pointers, left to right,
    // in ECX and EDX; `this` takes ECX. Wider and floating-point ones go on the stack.
    int registersLeft = fastcall ? (instance ? 1 : 2) : 0;
    int32_t bytes = 0;
    size_t classes = 0;
    for (const TypeInfo& parameter : signature->parameters) {
      if (parameter.isRecord) {
        // Its size is not in the name: the caller may know it.
        if (classes == classBytes_.size()) return std::nullopt;
        const int32_t classBytes = classBytes_[classes++];
        if (classBytes <= 0 || classBytes % 4 != 0 || classBytes > kMaxStackBytes) return std::nullopt;
        bytes += classBytes;
        if (bytes > kMaxStackBytes) return std::nullopt;
        continue;
      }
      if (parameter.inRegister && registersLeft > 0) {
        --registersLeft;
        continue;
      }
      bytes += parameter.slots * 4;
    }
    if (classes != classBytes_.size()) return std::nullopt;
    // Stdcall and pascal members take `this` on the stack; thiscall and fastcall in ECX.
    if (instance && (signature->convention == Convention::Stdcall || signature->convention == Convention::Pascal)) {
      bytes += 4;
    }
    if (bytes > kMaxStackBytes - 4) return std::nullopt;
    // A constructor of a class with virtual bases also pops a hidden flag: is
    // this the most derived object. The name does not say whether there are any.
    if (constructor_ && instance) return WithAlternatives(bytes, {bytes + 4});
    if (!signature->result || !signature->result->isRecord) return Settled(bytes);
    // A class result: member functions always return it through a hidden
    // pointer on the stack; free functions only when it does not fit in EAX:EDX.
    if (fastcall) return std::nullopt;  // the hidden pointer may take a register
    if (instance) return Settled(bytes + 4);
    return WithAlternatives(bytes + 4, {bytes});
  }

  struct Backrefs {
    std::array<TypeInfo, 10> types{};
    size_t count = 0;
  };

  std::span<const int32_t> classBytes_;
  bool constructor_ = false;
  Backrefs backrefs_;
};

// ---------------------------------------------------------------------------
// Itanium (GCC): _Z<name><parameter types>

class ItaniumReader : NameCursor {
 public:
  explicit ItaniumReader(std::string_view name) : NameCursor(name) {}

  std::optional<NameStackBytes> Read() {
    if (!TakeText("_Z")) return std::nullopt;
    if (Peek() == 'T' || Peek() == 'G' || Peek() == 'Z') return std::nullopt;  // tables, guards, local names
    NameInfo name;
    if (!ReadEncodingName(name)) return std::nullopt;
    std::optional<TypeInfo> result;
    if (name.finalTemplateArgs && !name.ctorOrDtor && !name.conversion) {
      result = ReadType();  // template functions record their result type
      if (!result) return std::nullopt;
    }
    std::vector<TypeInfo> parameters;
    bool variadic = false;
    if (AtEnd()) return std::nullopt;
    if (Peek() == 'v' && pos_ + 1 == s_.size()) {
      ++pos_;
    } else {
      while (!AtEnd()) {
        if (Take('z')) {
          variadic = true;
          continue;
        }
        std::optional<TypeInfo> parameter = ReadType();
        if (!parameter || parameter->isVoid) return std::nullopt;
        parameters.push_back(*parameter);
      }
    }
    // Free functions, static members and variadic members are cdecl.
    if (!name.nested || name.staticOnly || variadic) return Settled(0);

    int32_t bytes = 0;
    for (const TypeInfo& parameter : parameters) {
      if (parameter.slots < 0) return std::nullopt;
      bytes += parameter.slots * 4;
      if (bytes > kMaxStackBytes - 4) return std::nullopt;
    }
    std::vector<int32_t> alternatives;
    bool certainMember = name.qualified || name.ctorOrDtor || name.memberOnly;
    if (!certainMember) alternatives.push_back(0);  // a namespace function or a static member
    if (name.ctorOrDtor) {
      // Base-object constructors and destructors of a class with virtual bases
      // take its VTT as a hidden argument; the name does not say whether it has any.
      if (name.baseObject) alternatives.push_back(bytes + 4);
      return WithAlternatives(bytes, std::move(alternatives));
    }
    if (!result) {
      alternatives.push_back(bytes + 4);  // the result type is not in the name
    } else if (result->isRecord) {
      alternatives.push_back(bytes);  // a small class comes back in EAX:EDX
      return WithAlternatives(bytes + 4, std::move(alternatives));
    }
    return WithAlternatives(bytes, std::move(alternatives));
  }

 private:
  struct NameInfo {
    bool nested = false;
    bool qualified = false;  // const, volatile or ref-qualified: a non-static member
    bool ctorOrDtor = false;
    bool baseObject = false;  // C2 or D2: for a class with virtual bases, a VTT pointer follows `this`
    bool conversion = false;
    bool memberOnly = false;         // operators that only members can be
    bool staticOnly = false;         // operator new and delete, static even as members
    bool finalTemplateArgs = false;  // the function's own name has template arguments
  };

  void AddSubstitution(TypeInfo type) {
    if (substitutions_.size() < s_.size()) substitutions_.push_back(type);
  }

  // <number> <identifier>
  bool ReadSourceName() {
    size_t length = 0;
    if (!IsDigit(Peek())) return false;
    while (IsDigit(Peek())) {
      length = length * 10 + static_cast<size_t>(s_[pos_++] - '0');
      if (length > s_.size()) return false;
    }
    if (length == 0 || pos_ + length > s_.size()) return false;
    pos_ += length;
    return true;
  }

  // ABI tags after a name: B<source-name>...
  bool SkipAbiTags() {
    while (Take('B')) {
      if (!ReadSourceName()) return false;
    }
    return true;
  }

  // An unqualified name: source name, operator, constructor or destructor.
  bool ReadUnqualifiedName(NameInfo& info) {
    info.ctorOrDtor = info.baseObject = info.conversion = info.memberOnly = info.staticOnly = false;
    Take('L');  // internal linkage
    if (IsDigit(Peek())) return ReadSourceName() && SkipAbiTags();
    if (Take('C')) {
      bool inheriting = Take('I');  // inheriting constructor: C I <1|2> <base type>
      if (Peek() < '1' || Peek() > (inheriting ? '2' : '5')) return false;
      info.baseObject = Peek() == '2' || Peek() == '4';
      ++pos_;
      if (inheriting && !ReadType()) return false;
      info.ctorOrDtor = true;
      return SkipAbiTags();
    }
    if (Take('D')) {
      if (Peek() != '0' && Peek() != '1' && Peek() != '2' && Peek() != '4' && Peek() != '5') return false;
      info.baseObject = Peek() == '2' || Peek() == '4';
      ++pos_;
      info.ctorOrDtor = true;
      return SkipAbiTags();
    }
    if (IsLower(Peek()) && IsLower(Peek(1))) {
      std::string_view code = s_.substr(pos_, 2);
      pos_ += 2;
      if (code == "cv") {
        info.conversion = info.memberOnly = true;
        if (!ReadType()) return false;
      } else if (code == "li") {
        if (!ReadSourceName()) return false;
      } else if (code == "aS" || code == "ix" || code == "cl" || code == "pt") {
        info.memberOnly = true;
      } else if (code == "nw" || code == "na" || code == "dl" || code == "da") {
        info.staticOnly = true;
      }
      return SkipAbiTags();
    }
    if (IsLower(Peek()) && IsUpper(Peek(1))) {  // aS, pL, mI and the other assignment operators
      std::string_view code = s_.substr(pos_, 2);
      pos_ += 2;
      if (code == "aS") info.memberOnly = true;
      return SkipAbiTags();
    }
    if (Peek() == 'v' && IsDigit(Peek(1))) {  // vendor operator
      pos_ += 2;
      return ReadSourceName();
    }
    return false;
  }

  // The function's name, with `templateArgs_` set to its own template arguments.
  bool ReadEncodingName(NameInfo& info) {
    if (Take('N')) {
      info.nested = true;
      return ReadNestedName(info, false);
    }
    if (TakeText("St")) {
      if (!ReadUnqualifiedName(info)) return false;
    } else if (Peek() == 'S') {
      return false;  // a substitution cannot start a function name but through std::
    } else if (!ReadUnqualifiedName(info)) {
      return false;
    }
    if (Peek() == 'I') {
      AddSubstitution(kRecord);  // the unscoped template name
      if (!ReadTemplateArgs(true)) return false;
      info.finalTemplateArgs = true;
    }
    return true;
  }

  // After 'N': [qualifiers] components... 'E'. For a type, the whole name is a
  // substitution candidate too; for a function, its last component is not.
  bool ReadNestedName(NameInfo& info, bool asType) {
    while (Peek() == 'r' || Peek() == 'V' || Peek() == 'K') {
      ++pos_;
      info.qualified = true;
    }
    if (Peek() == 'R' || Peek() == 'O') {
      ++pos_;
      info.qualified = true;
    }
    bool pending = false;  // the prefix read so far is not yet a candidate
    bool any = false;
    for (int components = 0;; ++components) {
      if (components > static_cast<int>(s_.size())) return false;
      if (Take('E')) break;
      if (AtEnd()) return false;
      if (pending) {
        AddSubstitution(kRecord);
        pending = false;
      }
      info.finalTemplateArgs = false;
      if (Peek() == 'I') {
        if (!any || !ReadTemplateArgs(!asType)) return false;
        info.finalTemplateArgs = true;
        pending = true;
        continue;
      }
      if (Peek() == 'S') {
        if (!any && TakeText("St")) {
          any = true;  // std:: is no candidate
          continue;
        }
        if (!ReadSubstitution()) return false;
        any = true;
        continue;
      }
      if (Peek() == 'T' || (Peek() == 'D' && (Peek(1) == 't' || Peek(1) == 'T')) || Peek() == 'U' || Peek() == 'M') {
        return false;  // template parameters, decltype, unnamed types and closures as scopes
      }
      if (!ReadUnqualifiedName(info)) return false;
      any = true;
      pending = true;
    }
    if (!any) return false;
    if (asType && pending) AddSubstitution(kRecord);
    return true;
  }

  // S_, S<seq-id>_ and the abbreviations of std:: names. Returns what it names.
  std::optional<TypeInfo> ReadSubstitution() {
    if (!Take('S')) return std::nullopt;
    char c = Peek();
    if (c == 'a' || c == 'b' || c == 's' || c == 'i' || c == 'o' || c == 'd') {
      ++pos_;
      return kRecord;  // std::allocator, basic_string, string, istream, ostream, iostream
    }
    size_t index = 0;
    if (!Take('_')) {
      size_t seq = 0;
      while (IsDigit(Peek()) || IsUpper(Peek())) {
        char d = s_[pos_++];
        seq = seq * 36 + static_cast<size_t>(IsDigit(d) ? d - '0' : d - 'A' + 10);
        if (seq > s_.size()) return std::nullopt;
      }
      if (!Take('_')) return std::nullopt;
      index = seq + 1;
    }
    if (index >= substitutions_.size()) return std::nullopt;
    return substitutions_[index];
  }

  // I <arg>+ E. The function's own arguments are what T_ and T<n>_ name later.
  bool ReadTemplateArgs(bool functionLevel) {
    if (depth_ >= kMaxDepth || !Take('I')) return false;
    ++depth_;
    std::vector<TypeInfo> args;
    bool ok = false;
    for (;;) {
      if (Take('E')) {
        ok = !args.empty();
        break;
      }
      if (AtEnd()) break;
      if (Take('L')) {  // a literal: L <builtin type> <value> E
        if (Peek() == '_' || Peek() == 'Z') break;
        if (!ReadType()) break;
        while (!AtEnd() && Peek() != 'E') ++pos_;
        if (!Take('E')) break;
        args.push_back(kRecord);
        continue;
      }
      if (Peek() == 'X' || Peek() == 'J') break;  // expressions and packs
      std::optional<TypeInfo> type = ReadType();
      if (!type) break;
      args.push_back(*type);
    }
    --depth_;
    if (ok && functionLevel) templateArgs_ = std::move(args);
    return ok;
  }

  std::optional<TypeInfo> ReadType() {
    return Deeper([this] { return ReadTypeBody(); });
  }

  std::optional<TypeInfo> ReadTypeBody() {
    char c = s_[pos_];
    switch (c) {
      case 'v':
        ++pos_;
        return kVoid;
      case 'w':
      case 'b':
      case 'c':
      case 'a':
      case 'h':
      case 's':
      case 't':
      case 'i':
      case 'j':
      case 'l':
      case 'm':
        ++pos_;
        return kInteger;
      case 'x':
      case 'y':  // long long
      case 'd':  // double
        ++pos_;
        return Wide(2);
      case 'f':
        ++pos_;
        return Wide(1);
      case 'e':  // long double: 12 bytes on i686
        ++pos_;
        return Wide(3);
      case 'D': {
        char d = Peek(1);
        if (d == 'n' || d == 'i' || d == 's' || d == 'u') {  // nullptr_t, char32_t, char16_t, char8_t
          pos_ += 2;
          return kInteger;
        }
        return std::nullopt;  // decltype, packs, vectors, decimal floats
      }
      case 'r':
      case 'V':
      case 'K': {
        ++pos_;
        std::optional<TypeInfo> inner = ReadType();
        if (!inner) return std::nullopt;
        AddSubstitution(*inner);
        return inner;
      }
      case 'P':
      case 'R':
      case 'O': {
        ++pos_;
        if (!ReadType()) return std::nullopt;
        AddSubstitution(kInteger);
        return kInteger;
      }
      case 'F': {
        ++pos_;
        Take('Y');
        if (!ReadType()) return std::nullopt;  // result
        for (;;) {
          if (Take('E')) break;
          if (Peek() == 'R' && Peek(1) == 'E')
            pos_ += 1;  // ref-qualifier before E
          else if (Peek() == 'O' && Peek(1) == 'E')
            pos_ += 1;
          else if (Take('z'))
            continue;
          else if (!ReadType())
            return std::nullopt;
        }
        TypeInfo function{-1, false, false, false};  // a function type itself is never passed by value
        AddSubstitution(function);
        return function;
      }
      case 'A': {  // array: A <dimension> _ <element>
        ++pos_;
        while (IsDigit(Peek())) ++pos_;
        if (!Take('_') || !ReadType()) return std::nullopt;
        TypeInfo array{-1, false, false, false};
        AddSubstitution(array);
        return array;
      }
      case 'M': {  // pointer to member: the class, then the member's type
        ++pos_;
        if (!ReadType()) return std::nullopt;
        bool function = Peek() == 'F' || ((Peek() == 'K' || Peek() == 'V' || Peek() == 'r') && Peek(1) == 'F');
        if (!ReadType()) return std::nullopt;
        // GCC: a pointer to member function is a function pointer and an adjustment.
        TypeInfo member = function ? Wide(2) : kInteger;
        AddSubstitution(member);
        return member;
      }
      case 'T': {  // template parameter
        ++pos_;
        size_t index = 0;
        if (!Take('_')) {
          while (IsDigit(Peek())) {
            index = index * 10 + static_cast<size_t>(s_[pos_++] - '0');
            if (index > s_.size()) return std::nullopt;
          }
          if (!Take('_')) return std::nullopt;
          ++index;
        }
        TypeInfo type = index < templateArgs_.size() ? templateArgs_[index] : kRecord;
        AddSubstitution(type);
        return ReadTemplateArgsOfTemplate(type);
      }
      case 'S': {
        if (TakeText("St")) {  // std::name
          NameInfo ignored;
          if (!ReadUnqualifiedName(ignored)) return std::nullopt;
          AddSubstitution(kRecord);
          return ReadTemplateArgsOfTemplate(kRecord);
        }
        std::optional<TypeInfo> named = ReadSubstitution();
        if (!named) return std::nullopt;
        if (Peek() == 'I') {
          if (!ReadTemplateArgs(false)) return std::nullopt;
          AddSubstitution(kRecord);
          return kRecord;
        }
        return named;
      }
      case 'N': {
        ++pos_;
        NameInfo ignored;
        if (!ReadNestedName(ignored, true)) return std::nullopt;
        return kRecord;
      }
      default:
        if (IsDigit(c)) {  // a class or enum by name: its size is not in the name
          if (!ReadSourceName()) return std::nullopt;
          AddSubstitution(kRecord);
          return ReadTemplateArgsOfTemplate(kRecord);
        }
        return std::nullopt;
    }
  }

  // A template name just read may take arguments: the instance is a candidate too.
  std::optional<TypeInfo> ReadTemplateArgsOfTemplate(TypeInfo named) {
    if (Peek() != 'I') return named;
    if (!ReadTemplateArgs(false)) return std::nullopt;
    AddSubstitution(kRecord);
    return kRecord;
  }

  std::vector<TypeInfo> substitutions_;
  std::vector<TypeInfo> templateArgs_;
};

}  // namespace

std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName) {
  if (exportName.empty()) return std::nullopt;
  if (exportName[0] == '?') return MsvcReader(exportName).Read();
  if (std::optional<Decoration> decoration = SplitDecoration(exportName)) return FromDecoration(*decoration);
  if (exportName.substr(0, 2) == "_Z") return ItaniumReader(exportName).Read();
  return std::nullopt;
}

std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName, std::span<const int32_t> classBytes) {
  if (!exportName.starts_with('?')) return std::nullopt;
  return MsvcReader(exportName, classBytes).Read();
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
