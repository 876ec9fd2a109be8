#pragma once
// What an export's name alone tells about the bytes its function pops on
// return (32-bit x86), before any of its code is read:
//
// - a stdcall decoration, `Name@N` (MinGW without --kill-at) or `_Name@N`
//   (MSVC), says N bytes;
// - a fastcall decoration, `@Name@N`, says N bytes of arguments, of which the
//   first two 4-byte integers travel in ECX and EDX;
// - an MSVC C++ name (`?name@scope@@...`) carries the calling convention and
//   every parameter type;
// - an Itanium C++ name (`_Z...`, i686 MinGW GCC) carries the parameter types:
//   free functions are cdecl (GCC on MinGW leaves even a hidden result pointer
//   to the caller), member functions thiscall (`this` in ECX, the stack
//   arguments popped by the callee).
//
// Every other name tells nothing, and so does a name whose parameters include
// a class passed by value (its size is not in the name).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrivo {

struct NameStackBytes {
  // The bytes popped in the usual reading of the name.
  int32_t bytes = 0;
  // Other counts the same name fits, in rising order; empty when the name
  // settles the count. They come from what no name records:
  // - a hidden result pointer, which the callee pops when it returns a class
  //   by value through one (GCC stdcall and thiscall; MSVC non-cdecl functions
  //   whose class result is not small enough for registers): `bytes + 4`;
  //   Itanium names of non-template functions do not record the result type;
  // - for `@Name@N`, how many arguments fitted in ECX and EDX;
  // - for an Itanium name nested in a scope that is not known to be a class,
  //   a namespace function or static member function, which pops 0;
  // - an Itanium base-object constructor or destructor (C2, D2) of a class
  //   with virtual bases, which also pops the hidden VTT pointer, and an MSVC
  //   constructor of such a class, which pops a hidden "most derived" flag:
  //   `bytes + 4`.
  // An analysis of the code can tell them apart.
  std::vector<int32_t> alternatives;
};

// What `exportName` says about the bytes its function pops; nullopt when the
// name says nothing (a plain C name, data, or a name that cannot be read).
std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName);

// The reading of an MSVC name (`?...`) that passes classes by value, given the
// stack bytes each of them takes, in parameter order (one entry per parameter
// MsvcClassesByValue lists: a class takes its size rounded up to whole 4-byte
// slots). nullopt for other names, and when `classBytes` does not give one
// positive multiple of 4 for each such parameter.
std::optional<NameStackBytes> ReadNameStackBytes(std::string_view exportName, std::span<const int32_t> classBytes);

// The usual reading alone: ReadNameStackBytes(exportName)->bytes.
std::optional<int32_t> StackBytesFromName(std::string_view exportName);

// `exportName` is a C++ name (MSVC `?...` or Itanium `_Z...`): the symbol a
// caller links against is the name itself, never `name@N`.
bool IsMangledCxxName(std::string_view exportName);

// `exportName` already ends in a stdcall or fastcall decoration (`Name@N`,
// `_Name@N`, `@Name@N`).
bool HasCallDecoration(std::string_view exportName);

}  // namespace kestrivo
