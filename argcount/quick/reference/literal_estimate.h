#pragma once
// The quick estimate written as its text algorithm states it: disassembly text
// of 100-byte code windows from the function's address, the first "ret" line
// decides, "retn XXXXh" / 4. Slow, and not shipped: the tests and fuzz targets
// hold the fast search (StackArgsFromCode) to it.

#include <cstdint>

#include "argcount/loader/code_memory.h"

namespace kestrivo {

// DisassembleRange windows at rva, rva+100, ...; stops with 0 once the offset
// passes `sizeBound`.
int32_t StackArgsFromCodeText(const CodeMemory& memory, uint64_t rva, int64_t sizeBound);

}  // namespace kestrivo
