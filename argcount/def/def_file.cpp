#include "argcount/def/def_file.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "argcount/names/mangled_names.h"
#include "argcount/names/undecorate.h"

namespace kestrivo {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words that start a statement or an option in a .def: as names they are quoted.
constexpr std::array<std::string_view, 25> kKeywords = {
    "BASE",      "CODE",       "CONSTANT",     "DATA",         "DESCRIPTION", "EXECUTE",  "EXPORTS",
    "HEAPSIZE",  "IMPORTS",    "INITGLOBAL",   "INITINSTANCE", "LIBRARY",     "MULTIPLE", "NAME",
    "NONAME",    "NONSHARED",  "PRIVATE",      "READ",         "SECTIONS",    "SHARED",   "SINGLE",
    "STACKSIZE", "TERMGLOBAL", "TERMINSTANCE", "VERSION"};

bool IsKeyword(std::string_view word) {
  return std::any_of(kKeywords.begin(), kKeywords.end(), [word](std::string_view keyword) {
    return word.size() == keyword.size() && std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
             return (IsLetter(a) ? static_cast<char>(a & ~0x20) : a) == b;
           });
  });
}

// A word the .def reader takes as one name without quotes.
bool IsPlainWord(std::string_view word) {
  if (word.empty() || IsDigit(word[0]) || IsKeyword(word) || IsKeyword(word.substr(0, word.find('@')))) return false;
  return std::all_of(word.begin(), word.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '?' || c == '@' || c == '$'; });
}

// Text that fits between double quotes: there is no escape for a quote, and
// a line ends at a control character.
bool Quotable(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '"' || byte < 0x20 || byte == 0x7F;
  });
}

void AppendWord(std::string& out, std::string_view word) {
  if (IsPlainWord(word)) {
    out += word;
    return;
  }
  out += '"';
  out += word;
  out += '"';
}

// MODULE.Target, quoted unless both parts are plain.
void AppendForwarder(std::string& out, std::string_view forwarder) {
  size_t dot = forwarder.find('.');
  bool plain = dot != std::string_view::npos && IsPlainWord(forwarder.substr(0, dot)) &&
               forwarder.find('@') == std::string_view::npos && IsPlainWord(forwarder.substr(dot + 1));
  if (plain) {
    out += forwarder;
    return;
  }
  out += '"';
  out += forwarder;
  out += '"';
}

// The name `dlltool -k` imports a symbol under: without a trailing `@digits`,
// and then without a fastcall '@' in front.
std::string_view KilledName(std::string_view symbol) {
  size_t at = symbol.rfind('@');
  if (at == std::string_view::npos || at + 1 == symbol.size()) return symbol;
  if (!std::all_of(symbol.begin() + static_cast<std::ptrdiff_t>(at) + 1, symbol.end(), IsDigit)) return symbol;
  std::string_view killed = symbol.substr(0, at);
  if (!killed.empty() && killed[0] == '@') killed.remove_prefix(1);
  return killed;
}

// The symbol a caller links against for `entry`, as written first on its line.
std::string SymbolOf(const DefExport& entry, bool pe32Plus) {
  const std::string& name = entry.name;
  if (HasCallDecoration(name)) {
    // MSVC exports stdcall functions as _Name@N: callers of Name link against _Name@N,
    // which dlltool writes for the symbol Name@N.
    if (name[0] == '_' && name[1] != '@' && HasCallDecoration(std::string_view(name).substr(1))) return name.substr(1);
    return name;
  }
  if (entry.kind == DefExport::Kind::kCode && entry.registerBytes > 0 && !pe32Plus && !IsMangledCxxName(name)) {
    return "@" + name + "@" + std::to_string(entry.stackBytes + entry.registerBytes);
  }
  if (entry.kind == DefExport::Kind::kCode && entry.stackBytes > 0 && !pe32Plus && !IsMangledCxxName(name)) {
    return name + "@" + std::to_string(entry.stackBytes);
  }
  return name;
}

// Ordinals are 16-bit and start at 1; a directory that says otherwise gets none.
void AppendOrdinal(std::string& out, uint32_t ordinal) {
  if (ordinal < 1 || ordinal > 0xFFFF) return;
  out += " @";
  out += std::to_string(ordinal);
}

// A C++ name's undecorated text as a comment line above it, for the reader.
void AppendUndecoratedComment(std::string& out, std::string_view name) {
  if (!IsMangledCxxName(name)) return;
  const std::optional<std::string> text = Undecorate(name);
  if (!text || !Quotable(*text)) return;  // a line ends at a control character
  out += "; ";
  out += *text;
  out += '\n';
}

void AppendComment(std::string& out, const DefExport& entry, const char* why) {
  out += "; ordinal ";
  out += std::to_string(entry.ordinal);
  out += ": ";
  out += why;
  out += '\n';
}

}  // namespace

std::string WriteDefFile(std::string_view libraryName, const std::vector<DefExport>& exports, bool pe32Plus) {
  std::string out = "LIBRARY ";
  std::string library(libraryName);
  library.erase(std::remove_if(library.begin(), library.end(),
                               [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; }),
                library.end());
  AppendWord(out, library);
  out += "\nEXPORTS\n";

  std::unordered_set<std::string_view> written;
  written.reserve(exports.size());
  for (const DefExport& entry : exports) {
    if (!Quotable(entry.name)) {
      AppendComment(out, entry, "a name a .def cannot hold");
      continue;
    }
    if (!written.insert(entry.name).second) {
      AppendComment(out, entry, "a name listed before");
      continue;
    }
    const bool forwarder = entry.kind == DefExport::Kind::kForwarder;
    if (forwarder && !Quotable(entry.forwarder)) {
      AppendComment(out, entry, "a forwarder a .def cannot hold");
      continue;
    }
    std::string symbol = forwarder ? entry.name : SymbolOf(entry, pe32Plus);
    AppendUndecoratedComment(out, entry.name);
    out += "  ";
    AppendWord(out, symbol);
    if (forwarder) {
      out += " = ";
      AppendForwarder(out, entry.forwarder);
    }
    AppendOrdinal(out, entry.ordinal);
    if (entry.kind == DefExport::Kind::kData) out += " DATA";
    if (KilledName(symbol) != entry.name) {
      out += " == ";
      AppendWord(out, entry.name);
    }
    out += '\n';
    // A function that pops nothing is cdecl, or stdcall without arguments,
    // whose callers link against Name@0: the library answers both.
    if (entry.kind == DefExport::Kind::kCode && entry.stackBytes == 0 && symbol == entry.name && !pe32Plus &&
        !IsMangledCxxName(entry.name) && entry.name.find('@') == std::string::npos) {
      out += "  ";
      AppendWord(out, symbol + "@0");
      AppendOrdinal(out, entry.ordinal);
      out += '\n';
    }
  }
  return out;
}

}  // namespace kestrivo
