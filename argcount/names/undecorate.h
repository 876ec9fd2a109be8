#pragma once
// C++ export names as people read them: `?get@A@@QAEHXZ` as
// `public: int __thiscall A::get(void)`, `_ZN1A3getEv` as `A::get()`.
//
// MSVC names (`?...`) are read by LLVM's Microsoft demangler and read as
// llvm-undname prints them; Itanium names (`_Z...`, as MinGW GCC exports them,
// without the underscore its i386 symbol tables put in front) by the C++
// runtime's abi::__cxa_demangle, as c++filt prints them.
//
// Hostile names are bounded: a name longer than kMaxUndecoratedName bytes is
// not read (the nesting it can hold stays within a small stack), nor an MSVC
// name with more than kMaxUndecoratedTemplates templates, nor one whose back-references would print more text than a
// small multiple of its length (in both grammars a few hundred bytes of name can reference earlier parts so that the
// text doubles with each reference): the text and the time stay linear in the name's length.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivo {

// The longest name read. MSVC cuts its own names at 4096 bytes; the longest C++
// export names of Wine's i386 DLLs and MinGW's libstdc++-6.dll have 228 and
// 161 bytes. At 2048 bytes the deepest nesting a name can hold takes under
// 256 KiB of stack in either demangler.
constexpr size_t kMaxUndecoratedName = 2048;

// The most templates (`?$`) an MSVC name may hold. LLVM's demangler renders
// each template it meets with everything nested in it, which costs the square
// of the nesting: 291 templates nested in 2,048 bytes took 2.2 ms (70 us for
// names as long that nest otherwise). The C++ names of Wine's DLLs hold at
// most 9.
constexpr size_t kMaxUndecoratedTemplates = 16;

// The most text a name may print: kMaxUndecoratedPerByte bytes per byte of name
// and kMaxUndecoratedBase more, held to an upper estimate of the text counted
// before it is printed. Real names stay well within: the C++ names of Wine's
// DLLs and libstdc++-6.dll estimate at most 16 bytes per byte plus 755.
constexpr size_t kMaxUndecoratedPerByte = 32;
constexpr size_t kMaxUndecoratedBase = 1024;

// The undecorated text of the C++ name `name` (see IsMangledCxxName); nullopt
// for other names and for C++ names that cannot be read or exceed the bounds.
// `textEstimate`, when given, receives the estimate the text was held to (0
// when the name was not parsed).
std::optional<std::string> Undecorate(std::string_view name, size_t* textEstimate = nullptr);

// The classes, structs and unions the MSVC function name `name` passes by
// value, one entry per such parameter in order (a parameter written as a
// back-reference to an earlier one counts again), each as its undecorated
// class name: `std::istreambuf_iterator<char,struct std::char_traits<char> >`.
// The name alone does not say their sizes. Empty when it passes none; nullopt
// for other names and for names not read (the bounds of Undecorate).
std::optional<std::vector<std::string>> MsvcClassesByValue(std::string_view name);

}  // namespace kestrivo
