#include <array>

#include "argcount/names/name_reading.h"

namespace kestrivo::name_reading {
namespace {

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
  enum class Convention { kCdecl, kPascal, kThiscall, kStdcall, kFastcall };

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
    Convention convention = Convention::kCdecl;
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
        signature.convention = Convention::kCdecl;
        break;
      case 'C':
      case 'D':
        signature.convention = Convention::kPascal;
        break;
      case 'E':
      case 'F':
        signature.convention = Convention::kThiscall;
        break;
      case 'G':
      case 'H':
        signature.convention = Convention::kStdcall;
        break;
      case 'I':
      case 'J':
        signature.convention = Convention::kFastcall;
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
    if (signature->variadic || signature->convention == Convention::kCdecl) return Settled(0);

    const bool fastcall = signature->convention == Convention::kFastcall;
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
    if (instance && (signature->convention == Convention::kStdcall || signature->convention == Convention::kPascal)) {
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

}  // namespace

std::optional<NameStackBytes> ReadMsvcName(std::string_view name, std::span<const int32_t> classBytes) {
  return MsvcReader(name, classBytes).Read();
}

}  // namespace kestrivo::name_reading
