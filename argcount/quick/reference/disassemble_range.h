#pragma once
// Disassembly of code windows: instruction text for a stretch of a module image, one
// line per instruction, lines joined by CR LF with the very last LF left off.
// The text is the decoder's (Capstone's MASM syntax, hexadecimal numbers in
// upper case with an "h" suffix; the return family as "retn XXXXh"), the one
// shape the estimate reads.

#include <cstdint>
#include <string>

#include "argcount/loader/code_memory.h"

namespace kestrivo {

// Decodes instructions from `startRva` while each one starts before
// startRva + length; the last may reach past that end and is listed whole.
// Stops at an undecodable opcode or where readable memory ends (an instruction
// that would need unreadable bytes is not listed). Length 0 or less: "".
std::string DisassembleRange(const CodeMemory& memory, uint64_t startRva, int32_t length);

}  // namespace kestrivo
