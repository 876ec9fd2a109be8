#include "argcount/names/undecorate.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "argcount/names/mangled_names.h"
#include "image/work_counts.h"
#include "llvm/Demangle/ItaniumDemangle.h"
#include "llvm/Demangle/MicrosoftDemangle.h"
#include "llvm/Demangle/MicrosoftDemangleNodes.h"
#include "llvm/Demangle/Utility.h"

namespace kestrivo {
namespace {

// Text estimates saturate here rather than overflow.
constexpr size_t kSaturated = size_t{1} << 30;

size_t Add(size_t a, size_t b) { return a + b >= kSaturated ? kSaturated : a + b; }

size_t MaxText(std::string_view name) { return kMaxUndecoratedPerByte * name.size() + kMaxUndecoratedBase; }

// ---------------------------------------------------------------------------
// An upper estimate of the text a parsed name prints. Back-references make the
// parse a graph whose nodes print once per path to them: each node's estimate
// is its own text plus its children's, remembered per node, so that the
// estimate takes time linear in the graph however much text it counts.

// The estimates of the nodes met so far, by address: a table with open
// addressing (std::unordered_map allocating per node took 40% of the time
// on names of 2,048 bytes that nest 1,000 deep, and those names are what a
// hostile file holds).
class NodeSizes {
 public:
  // Room for about `expected` nodes before the table grows.
  explicit NodeSizes(size_t expected) {
    size_t slots = 64;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
  }

  // The estimate of `node`, or nullptr when there is none yet.
  size_t* Find(const void* node) {
    Slot& slot = SlotOf(node);
    return slot.node == node ? &slot.size : nullptr;
  }
  void Set(const void* node, size_t size) {
    Slot& slot = SlotOf(node);
    if (slot.node == nullptr) {
      slot.node = node;
      if (2 * ++used_ > slots_.size()) {
        slot.size = size;
        Grow();
        return;
      }
    }
    slot.size = size;
  }

 private:
  struct Slot {
    const void* node = nullptr;
    size_t size = 0;
  };

  Slot& SlotOf(const void* node) {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>((reinterpret_cast<uintptr_t>(node) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    while (slots_[at].node != nullptr && slots_[at].node != node) at = (at + 1) & mask;
    return slots_[at];
  }
  void Grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.node != nullptr) SlotOf(slot.node) = slot;
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// What a node prints besides its children and names: a keyword, operator or
// number; kLongOwnText for the nodes with longer fixed texts (access, storage
// and calling convention with qualifiers; "`RTTI Base Class Descriptor at ("
// with four numbers; "`managed vector copy constructor iterator'").
constexpr size_t kOwnText = 24;
constexpr size_t kLongOwnText = 128;

class MsvcTextEstimate {
 public:
  explicit MsvcTextEstimate(size_t nameLength) : sizes_(nameLength) {}

  size_t Of(const llvm::ms_demangle::Node* node) {
    using namespace llvm::ms_demangle;
    if (node == nullptr) return 0;
    if (const size_t* known = sizes_.Find(node)) return *known;
    sizes_.Set(node, kSaturated);  // a node met again inside itself saturates
    size_t size = kOwnText;
    switch (node->kind()) {
      case NodeKind::FunctionSignature:
      case NodeKind::ThunkSignature:
      case NodeKind::IntrinsicFunctionIdentifier:
      case NodeKind::RttiBaseClassDescriptor:
      case NodeKind::DynamicStructorIdentifier:
      case NodeKind::SpecialTableSymbol:
      case NodeKind::TemplateParameterReference:
        size = kLongOwnText;
        break;
      default:
        break;
    }
    switch (node->kind()) {
      case NodeKind::FunctionSignature:
      case NodeKind::ThunkSignature: {
        auto* signature = static_cast<const FunctionSignatureNode*>(node);
        size = Add(size, Add(Of(signature->ReturnType), Of(signature->Params)));
        break;
      }
      case NodeKind::PointerType: {
        auto* pointer = static_cast<const PointerTypeNode*>(node);
        size = Add(size, Add(Of(pointer->ClassParent), Of(pointer->Pointee)));
        break;
      }
      case NodeKind::TagType:
        size = Add(size, Of(static_cast<const TagTypeNode*>(node)->QualifiedName));
        break;
      case NodeKind::ArrayType: {
        auto* array = static_cast<const ArrayTypeNode*>(node);
        size = Add(size, Add(Of(array->Dimensions), Of(array->ElementType)));
        break;
      }
      case NodeKind::Custom:
        size = Add(size, Of(static_cast<const CustomTypeNode*>(node)->Identifier));
        break;
      case NodeKind::NodeArray: {
        auto* array = static_cast<const NodeArrayNode*>(node);
        for (size_t k = 0; k < array->Count; ++k) size = Add(size, Of(array->Nodes[k]));
        break;
      }
      case NodeKind::QualifiedName:
        size = Add(size, Of(static_cast<const QualifiedNameNode*>(node)->Components));
        break;
      case NodeKind::TemplateParameterReference:
        size = Add(size, Of(static_cast<const TemplateParameterReferenceNode*>(node)->Symbol));
        break;
      case NodeKind::EncodedStringLiteral:
        size = Add(size, Add(static_cast<const EncodedStringLiteralNode*>(node)->DecodedString.size(),
                             Of(static_cast<const SymbolNode*>(node)->Name)));
        break;
      case NodeKind::Md5Symbol:
      case NodeKind::LocalStaticGuardVariable:
        size = Add(size, Of(static_cast<const SymbolNode*>(node)->Name));
        break;
      case NodeKind::FunctionSymbol: {
        auto* function = static_cast<const FunctionSymbolNode*>(node);
        size = Add(size, Add(Of(function->Name), Of(function->Signature)));
        break;
      }
      case NodeKind::VariableSymbol: {
        auto* variable = static_cast<const VariableSymbolNode*>(node);
        size = Add(size, Add(Of(variable->Name), Of(variable->Type)));
        break;
      }
      case NodeKind::SpecialTableSymbol: {
        auto* table = static_cast<const SpecialTableSymbolNode*>(node);
        size = Add(size, Add(Of(table->Name), Of(table->TargetName)));
        break;
      }
      case NodeKind::Identifier:
      case NodeKind::NamedIdentifier:
      case NodeKind::VcallThunkIdentifier:
      case NodeKind::LocalStaticGuardIdentifier:
      case NodeKind::IntrinsicFunctionIdentifier:
      case NodeKind::ConversionOperatorIdentifier:
      case NodeKind::DynamicStructorIdentifier:
      case NodeKind::StructorIdentifier:
      case NodeKind::LiteralOperatorIdentifier:
      case NodeKind::RttiBaseClassDescriptor:
        size = Add(size, OfIdentifier(static_cast<const IdentifierNode*>(node)));
        break;
      case NodeKind::Unknown:
      case NodeKind::PrimitiveType:
      case NodeKind::IntrinsicType:
      case NodeKind::IntegerLiteral:
        break;
    }
    sizes_.Set(node, size);
    return size;
  }

 private:
  size_t OfIdentifier(const llvm::ms_demangle::IdentifierNode* identifier) {
    using namespace llvm::ms_demangle;
    size_t size = Of(identifier->TemplateParams);
    switch (identifier->kind()) {
      case NodeKind::NamedIdentifier:
        return Add(size, static_cast<const NamedIdentifierNode*>(identifier)->Name.size());
      case NodeKind::LiteralOperatorIdentifier:
        return Add(size, static_cast<const LiteralOperatorIdentifierNode*>(identifier)->Name.size());
      case NodeKind::ConversionOperatorIdentifier:
        return Add(size, Of(static_cast<const ConversionOperatorIdentifierNode*>(identifier)->TargetType));
      case NodeKind::StructorIdentifier:
        return Add(size, Of(static_cast<const StructorIdentifierNode*>(identifier)->Class));
      case NodeKind::DynamicStructorIdentifier: {
        auto* structor = static_cast<const DynamicStructorIdentifierNode*>(identifier);
        return Add(size, Add(Of(structor->Variable), Of(structor->Name)));
      }
      default:
        return size;
    }
  }

  NodeSizes sizes_;
};

namespace itanium = llvm::itanium_demangle;

// Nodes for LLVM's Itanium parser, freed together.
class NodeArena {
 public:
  template <typename T, typename... Args>
  itanium::Node* makeNode(Args&&... args) {
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }
  void* allocateNodeArray(size_t count) { return allocate(count * sizeof(itanium::Node*)); }

 private:
  static constexpr size_t kBlock = 4096;

  void* allocate(size_t bytes) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    bytes = (bytes + kAlign - 1) / kAlign * kAlign;
    if (bytes > kBlock) return NewBlock(bytes);
    if (current_ == nullptr || used_ + bytes > kBlock) {
      current_ = NewBlock(kBlock);
      used_ = 0;
    }
    void* at = current_ + used_;
    used_ += bytes;
    return at;
  }
  // At least `bytes` (sizeof(std::max_align_t) need not divide them: it is 24
  // on i686 MinGW).
  char* NewBlock(size_t bytes) {
    const size_t elements = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    return reinterpret_cast<char*>(blocks_.emplace_back(new std::max_align_t[elements]).get());
  }

  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  char* current_ = nullptr;
  size_t used_ = 0;
};

// "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"
constexpr size_t kLongestStandardAbbreviation = 70;

// What an Itanium node prints besides its children and strings: at most 8
// bytes ("typename", "::*", "..." and a separator) for most kinds, more for these.
size_t ItaniumOwnText(itanium::Node::Kind kind) {
  using K = itanium::Node::Kind;
  switch (kind) {
    case K::KQualType:                   // " const volatile restrict"
    case K::KConversionOperatorType:     // "operator "
    case K::KEnableIfAttr:               // " [enable_if:"
    case K::KFunctionType:               // qualifiers, "&&", " noexcept"
    case K::KNoexceptSpec:               // "noexcept("
    case K::KFunctionEncoding:           // qualifiers and "&&"
    case K::KLiteralOperator:            // "operator\"\" "
    case K::KCtorVtableSpecialName:      // "construction vtable for ", "-in-"
    case K::KVectorType:                 // "vector["
    case K::KPixelVectorType:            // "pixel vector["
    case K::KBinaryFPType:               // "_Float"
    case K::KTemplateTemplateParamDecl:  // "template<", "> typename "
    case K::KUnnamedTypeName:            // "'unnamed" and its number
    case K::KClosureTypeName:            // "'lambda" and its number
    case K::KSubobjectExpr:
    case K::KSizeofParamPackExpr:  // "sizeof...("
    case K::KNewExpr:
    case K::KDeleteExpr:
    case K::KPointerToMemberConversionExpr:
    case K::KFoldExpr:
    case K::KLambdaExpr:
    case K::KBracedRangeExpr:
    case K::KConditionalExpr:
    case K::KFloatLiteral:  // the value as a number, not as its hex digits
    case K::KDoubleLiteral:
    case K::KLongDoubleLiteral:
      return 48;
    default:
      return 8;
  }
}

class ItaniumTextEstimate {
 public:
  explicit ItaniumTextEstimate(size_t nameLength) : sizes_(nameLength) {}

  size_t Of(const itanium::Node* node) {
    if (node == nullptr) return 0;
    if (const size_t* known = sizes_.Find(node)) return *known;
    sizes_.Set(node, kSaturated);
    size_t size = ItaniumOwnText(node->getKind());
    // The standard abbreviations print in full (ExpandStandardAbbreviations).
    if (node->getKind() == itanium::Node::KSpecialSubstitution ||
        node->getKind() == itanium::Node::KExpandedSpecialSubstitution) {
      size = Add(size, kLongestStandardAbbreviation);
    }
    if (node->getKind() == itanium::Node::KForwardTemplateReference) {
      size = Add(size, Of(static_cast<const itanium::ForwardTemplateReference*>(node)->Ref));
    } else {
      node->visit([&](const auto* concrete) {
        using Concrete = std::remove_cv_t<std::remove_pointer_t<decltype(concrete)>>;
        if constexpr (!std::is_same_v<Concrete, itanium::ForwardTemplateReference>) {
          concrete->match([&](const auto&... parts) { ((size = Add(size, OfPart(parts))), ...); });
        }
      });
    }
    sizes_.Set(node, size);
    return size;
  }

 private:
  template <typename Part>
  size_t OfPart(const Part& part) {
    if constexpr (std::is_convertible_v<Part, const itanium::Node*>) {
      return Of(part);
    } else if constexpr (std::is_same_v<Part, itanium::NodeArray>) {
      size_t size = 0;
      for (const itanium::Node* element : part) size = Add(size, Of(element));
      return size;
    } else if constexpr (std::is_same_v<Part, itanium::StringView>) {
      return part.size();
    } else {
      return 0;
    }
  }

  NodeSizes sizes_;
};

// Both demanglers read zero-ended names (the MSVC one stops at the first zero byte).
// The parsed symbol of an MSVC name within the bounds, nullptr otherwise;
// `estimate` receives the upper estimate of its text. The symbol's nodes point
// into `name`, which must outlive them.
llvm::ms_demangle::SymbolNode* ParseMsvc(llvm::ms_demangle::Demangler& demangler, const std::string& name,
                                         size_t* estimate) {
  size_t templates = 0;
  for (size_t at = name.find("?$"); at != std::string::npos; at = name.find("?$", at + 2)) ++templates;
  if (templates > kMaxUndecoratedTemplates) return nullptr;
  llvm::itanium_demangle::StringView view(name.c_str());
  llvm::ms_demangle::SymbolNode* symbol = demangler.parse(view);
  if (demangler.Error || symbol == nullptr) return nullptr;
  *estimate = MsvcTextEstimate(name.size()).Of(symbol);
  if (*estimate > MaxText(name)) return nullptr;
  return symbol;
}

// The text of a parsed node; nullopt when no buffer could be had.
std::optional<std::string> TextOf(const llvm::ms_demangle::Node& node) {
  llvm::itanium_demangle::OutputBuffer out;
  if (!llvm::itanium_demangle::initializeOutputBuffer(nullptr, nullptr, out, 1024)) return std::nullopt;
  node.output(out, llvm::ms_demangle::OF_Default);
  std::string text(out.getBuffer(), out.getCurrentPosition());
  std::free(out.getBuffer());
  return text;
}

std::optional<std::string> UndecorateMsvc(const std::string& name, size_t* estimate) {
  llvm::ms_demangle::Demangler demangler;
  const llvm::ms_demangle::SymbolNode* symbol = ParseMsvc(demangler, name, estimate);
  if (symbol == nullptr) return std::nullopt;
  return TextOf(*symbol);
}

// The runtime prints four of the standard abbreviations (Ss, Si, So, Sd) in
// short, c++filt in full; only a name in the std namespace can print as one of
// the short forms, and `string`, `istream`, `ostream` and `iostream` there are
// typedefs, which are never part of a name.
void ExpandStandardAbbreviations(std::string& text) {
  static constexpr std::string_view kAbbreviations[][2] = {
      {"std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"},
      {"std::istream", "std::basic_istream<char, std::char_traits<char> >"},
      {"std::ostream", "std::basic_ostream<char, std::char_traits<char> >"},
      {"std::iostream", "std::basic_iostream<char, std::char_traits<char> >"},
  };
  auto isIdentifierChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  if (text.find("std::") == std::string::npos) return;
  std::string expanded;
  size_t copied = 0;
  for (size_t at = text.find("std::"); at != std::string::npos; at = text.find("std::", at + 1)) {
    if (at < copied || (at > 0 && (isIdentifierChar(text[at - 1]) || text[at - 1] == ':'))) continue;
    for (const auto& [shortForm, fullForm] : kAbbreviations) {
      const size_t end = at + shortForm.size();
      if (text.compare(at, shortForm.size(), shortForm) != 0 || (end < text.size() && isIdentifierChar(text[end])))
        continue;
      expanded.append(text, copied, at - copied);
      expanded += fullForm;
      if (end < text.size() && text[end] == '>') expanded += ' ';  // as the runtime closes nested templates
      copied = end;
      break;
    }
  }
  if (copied == 0) return;
  expanded.append(text, copied, std::string::npos);
  text = std::move(expanded);
}

std::optional<std::string> UndecorateItanium(const std::string& name, size_t* estimate) {
  {
    // Only a name LLVM's parser takes is handed to the runtime, whose parser
    // (GCC 12's) runs for minutes on some hostile names of 80 bytes that
    // LLVM's turns down at once. LLVM 14 does not know the transaction-clone
    // prefixes (GTt, GTn) that GCC puts in front of some names of
    // libstdc++-6.dll: the estimate reads the name after them.
    std::string_view parsed = name;
    std::string unprefixed;
    if (parsed.substr(0, 5) == "_ZGTt" || parsed.substr(0, 5) == "_ZGTn") {
      unprefixed = "_Z" + name.substr(5);
      parsed = unprefixed;
    }
    NodeArena arena;
    itanium::ManglingParser<NodeArena> parser(parsed.data(), parsed.data() + parsed.size());
    const itanium::Node* root = parser.parse();
    if (root == nullptr) return std::nullopt;
    *estimate = ItaniumTextEstimate(name.size()).Of(root) + (parsed.size() < name.size() ? kOwnText : 0);
    if (*estimate > MaxText(name)) return std::nullopt;
  }
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (text == nullptr) return std::nullopt;
  std::string result = status == 0 ? std::string(text) : std::string();
  std::free(text);
  if (status != 0) return std::nullopt;
  ExpandStandardAbbreviations(result);
  // A source name can hold any byte, and so "std::iostream" after one no
  // identifier holds, which the expansion takes for an abbreviation that the
  // estimate did not count (found by fuzzing): such a name is left as it is.
  if (result.size() > *estimate) return std::nullopt;
  return result;
}

// Adds a text given back to the work counts.
std::optional<std::string> Counted(std::optional<std::string> text) {
  if (text) workCounts.undecoratedBytes += text->size();
  return text;
}

}  // namespace

std::optional<std::string> Undecorate(std::string_view name, size_t* textEstimate) {
  size_t estimate = 0;
  if (textEstimate == nullptr) textEstimate = &estimate;
  *textEstimate = 0;
  if (!IsMangledCxxName(name) || name.size() > kMaxUndecoratedName || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  ++workCounts.namesUndecorated;
  if (name[0] == '?') return Counted(UndecorateMsvc(std::string(name), textEstimate));
  // A stdcall Itanium name (GCC without --kill-at) keeps its `@N`, as c++filt
  // leaves what follows the symbol.
  const size_t decoration = HasCallDecoration(name) ? name.rfind('@') : name.size();
  std::optional<std::string> text = UndecorateItanium(std::string(name.substr(0, decoration)), textEstimate);
  if (text) text->append(name.substr(decoration));
  return Counted(std::move(text));
}

std::optional<std::vector<std::string>> MsvcClassesByValue(std::string_view name) {
  using namespace llvm::ms_demangle;
  if (!name.starts_with('?') || name.size() > kMaxUndecoratedName || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  ++workCounts.namesUndecorated;
  Demangler demangler;
  size_t estimate = 0;
  const std::string text(name);  // the parsed nodes point into it
  const SymbolNode* symbol = ParseMsvc(demangler, text, &estimate);
  if (symbol == nullptr || symbol->kind() != NodeKind::FunctionSymbol) return std::nullopt;
  const FunctionSignatureNode* signature = static_cast<const FunctionSymbolNode*>(symbol)->Signature;
  std::vector<std::string> classes;
  if (signature == nullptr || signature->Params == nullptr) return classes;
  for (size_t i = 0; i < signature->Params->Count; ++i) {
    const Node* parameter = signature->Params->Nodes[i];
    if (parameter == nullptr || parameter->kind() != NodeKind::TagType) continue;
    const auto* tag = static_cast<const TagTypeNode*>(parameter);
    if (tag->Tag == TagKind::Enum || tag->QualifiedName == nullptr) continue;  // an enum travels as an integer
    std::optional<std::string> className = TextOf(*tag->QualifiedName);
    if (!className) return std::nullopt;
    workCounts.undecoratedBytes += className->size();
    classes.push_back(std::move(*className));
  }
  return classes;
}

}  // namespace kestrivo
