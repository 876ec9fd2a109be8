#pragma once
// Module-definition (.def) files for a listed DLL: what `dlltool -k -d X.def
// -l libX.a` turns into an import library that links callers against the
// DLL's exports as they are named in it.
//
//   LIBRARY "file name"
//   EXPORTS
//     Name@8 @1              a function that pops 8 bytes (the import keeps the name Name)
//     @Fast@16 @6            a fastcall one: ECX, EDX and 8 bytes popped (imported as Fast)
//     Plain @2               one that pops nothing (cdecl, or stdcall without
//     Plain@0 @2             arguments, whose callers link against Plain@0)
//     Unknown @5             one whose count is unknown
//     Table @3 DATA          data
//     Moved = OTHER.Name @4  a forwarder
//   ; public: int __thiscall A::get(void)
//     ?get@A@@QAEHXZ @6      a C++ name, after a comment with its undecorated text
//
// Names are quoted where the .def syntax needs it. A name the DLL already
// exports decorated (Name@N, _Name@N, @Name@N) keeps that decoration for
// callers and is imported under its exact name (`== name`); so is any name
// that `-k` would otherwise cut. C++ names and PE32+ files get no `@N`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivo {

struct DefExport {
  enum class Kind { kCode, kData, kForwarder, kUnknown };

  std::string name;
  uint32_t ordinal = 0;  // the export ordinal: the directory's Base plus the address-table index
  Kind kind = Kind::kCode;
  int32_t stackBytes = 0;  // bytes a Code export pops on return
  std::string forwarder;   // "MODULE.Target" of a Forwarder
  // Bytes of arguments a Code export takes in registers: 8 for fastcall
  // (ECX and EDX), whose callers link against @Name@N, N counting them too.
  int32_t registerBytes = 0;
};

// The .def text for the DLL `libraryName` (its file name, without folders)
// with `exports` in the order given, one per line. An export that no .def
// can name (an empty name, or one with a double quote or a control
// character), or a name that an earlier line already has, becomes a comment.
// `pe32Plus`: a 64-bit file, where names carry no stack size.
std::string WriteDefFile(std::string_view libraryName, const std::vector<DefExport>& exports, bool pe32Plus);

}  // namespace kestrivo
