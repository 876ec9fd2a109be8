#include <array>

#include "argcount/names/name_reading.h"

namespace kestrivo::name_reading {
namespace {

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

std::optional<NameStackBytes> ReadItaniumName(std::string_view name) { return ItaniumReader(name).Read(); }

}  // namespace kestrivo::name_reading
