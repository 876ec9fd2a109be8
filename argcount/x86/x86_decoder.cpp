#include "argcount/x86/x86_decoder.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "argcount/x86/capstone_handle.h"
#include "argcount/x86/shape_key.h"
#include "image/le_bytes.h"
#include "image/work_counts.h"

namespace kestrivo {
namespace {

// Capstone does the decoding; this file holds the layer around it that makes
// its answers agree with the original decoder where the two differ.

const char* const kRegisters32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const kRegisters16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};

bool IsAlphaNumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "0ch" -> "0Ch": numbers in upper-case hexadecimal with the "h" suffix.
void UpperCaseHexNumbers(std::string& text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (!(text[i] >= '0' && text[i] <= '9') || (i > 0 && IsAlphaNumeric(text[i - 1]))) continue;
    size_t end = i;
    while (end < n && IsHexDigit(text[end])) ++end;
    if (end < n && text[end] == 'h' && (end + 1 == n || !IsAlphaNumeric(text[end + 1]))) {
      for (size_t k = i; k < end; ++k) {
        if (text[k] >= 'a') text[k] = static_cast<char>(text[k] - 'a' + 'A');
      }
    }
    i = end;
  }
}

// Capstone's text, lower-case mnemonic and operands, with "ret" kept out of
// every line that is not a return: the estimator looks for it by text.
void CapstoneText(const cs_insn& insn, std::string& text) {
  text = insn.mnemonic;
  text += ' ';
  text += insn.op_str;
  UpperCaseHexNumbers(text);
  for (size_t at = text.find("ret"); at != std::string::npos; at = text.find("ret", at)) {
    text[at + 2] = 'T';
  }
}

thread_local uint64_t fullDecodes = 0;

// Decodes `code` with Capstone: length, or 0 when it does not decode.
uint32_t CapstoneDecode(const uint8_t* code, size_t size, uint32_t address, std::string* text) {
  CapstoneHandle& capstone = TextCapstone();
  if (!capstone.ok || size == 0) return 0;
  ++fullDecodes;
  ++workCounts.capstoneCalls;
  const uint8_t* cursor = code;
  size_t left = size;
  uint64_t at = address;
  if (!cs_disasm_iter(capstone.handle, &cursor, &left, &at, capstone.insn)) return 0;
  if (text != nullptr) CapstoneText(*capstone.insn, *text);
  return capstone.insn->size;
}

// Whether Capstone decodes an instruction, and its length, follow from its
// prefix bytes, its opcode bytes, its ModRM byte and whether a SIB byte names
// base 5 (a 32-bit displacement follows); the values of displacements and
// immediates never change either. The length-only path, which the estimator
// runs over every window, therefore asks Capstone once per such shape and
// remembers the answer: Capstone spends most of its time printing text that
// path does not use. Bytes too few to form a key go to Capstone every time.
// A fixed table whose slots the last shape of its hash overwrites, rather than
// std::unordered_map: with the map, the hostile file whose code cycles through
// 124,416 shapes took 1.35 s and 68 MiB instead of 0.23 s and 19 MiB, while
// libstdc++-6.dll gained nothing (12.8 ms against 13.3 ms).
class LengthCache {
 public:
  LengthCache() : slots_(kSlots) {}

  uint32_t Length(const uint8_t* code, size_t size, size_t prefixes) {
    if (prefixes >= size) return 0;  // nothing but prefixes
    size_t opcodeBytes = 1;
    if (code[prefixes] == 0x0F && prefixes + 1 < size) {
      const uint8_t second = code[prefixes + 1];
      opcodeBytes = (second == 0x38 || second == 0x3A) ? 3 : 2;
    }
    const size_t keyBytes = prefixes + opcodeBytes + 1;  // the ModRM byte, or whatever stands there
    if (keyBytes + 1 > size) return CapstoneDecode(code, size, 0, nullptr);

    const bool base5 = (code[keyBytes] & 7) == 5;  // as a SIB byte: base 5
    // keyBytes and the base-5 flag above the bytes (keyBytes <= 14, as size <= 15).
    const ShapeKey key = MakeShapeKey(code, keyBytes, keyBytes | (base5 ? 0x10 : 0));
    Slot& slot = slots_[key.Slot(kSlots)];
    if (!(slot.key == key)) {
      // The same shape with neutral values: SIB (if that byte is one) with
      // index EAX, zeros for everything after it.
      uint8_t probe[kMaxInstructionLength] = {};
      std::memcpy(probe, code, keyBytes);
      probe[keyBytes] = base5 ? 0x05 : 0x00;
      slot = {key, static_cast<uint8_t>(CapstoneDecode(probe, sizeof probe, 0, nullptr))};
    }
    return slot.length <= size ? slot.length : 0;  // 0 stays 0: it does not decode
  }

 private:
  static constexpr size_t kSlots = size_t{1} << 14;  // 384 KiB per thread

  struct Slot {
    ShapeKey key;  // its high word is never 0 once filled: keyBytes >= 2
    uint8_t length = 0;
  };

  std::vector<Slot> slots_;
};

// Length only: through the per-thread cache of shapes.
uint32_t CapstoneLength(const uint8_t* code, size_t size, size_t prefixes) {
  thread_local LengthCache cache;
  return cache.Length(code, size, prefixes);
}

// With text: Capstone itself; without: its remembered answer for the shape.
uint32_t Decode(const uint8_t* code, size_t size, size_t prefixes, uint32_t address, std::string* text) {
  return text != nullptr ? CapstoneDecode(code, size, address, text) : CapstoneLength(code, size, prefixes);
}

// The instruction's bytes without its LOCK prefixes: the original decoder
// accepts LOCK in front of any instruction and does not show it; Capstone
// refuses it on instructions that cannot be locked.
struct Unlocked {
  uint8_t code[kMaxInstructionLength];
  size_t size = 0;       // bytes in code
  size_t prefixes = 0;   // legacy prefixes left in front of the opcode
  size_t lockCount = 0;  // LOCK bytes taken out
  bool operandSize = false, repeat = false;

  uint8_t Opcode() const { return code[prefixes]; }
  bool HasModrm() const { return prefixes + 1 < size; }
  uint8_t Modrm() const { return HasModrm() ? code[prefixes + 1] : 0; }
  uint8_t Mod() const { return Modrm() >> 6; }
  uint8_t Reg() const { return (Modrm() >> 3) & 7; }
  uint8_t Rm() const { return Modrm() & 7; }
  // `need` bytes as the length, or 0 when fewer are there.
  uint32_t Take(size_t need) const { return need <= size ? static_cast<uint32_t>(need) : 0u; }
  const char* const* Registers() const { return operandSize ? kRegisters16 : kRegisters32; }
};

Unlocked WithoutLocks(const uint8_t* bytes, size_t available) {
  Unlocked c;
  const size_t limit = available < kMaxInstructionLength ? available : kMaxInstructionLength;
  size_t at = 0;
  for (; at < limit && IsLegacyPrefix(bytes[at]); ++at) {
    const uint8_t b = bytes[at];
    if (b == 0xF0) {
      ++c.lockCount;
      continue;
    }
    if (b == 0x66) c.operandSize = true;
    if (b == 0xF3) c.repeat = true;
    c.code[c.size++] = b;
  }
  c.prefixes = c.size;
  for (; at < limit; ++at) c.code[c.size++] = bytes[at];
  return c;
}

// The return family (IsReturnOpcode), with its text exactly as the estimator reads it.
uint32_t DecodeReturn(const Unlocked& c, DecodedInstruction& result, std::string* text) {
  switch (c.Opcode()) {
    case 0xC3:
      result.kind = InstructionKind::kReturnNear;
      if (text) *text = c.repeat ? "rep ret " : "ret ";
      return c.Take(c.prefixes + 1);
    case 0xCB:
      result.kind = InstructionKind::kReturnFar;
      if (text) *text = "retf ";
      return c.Take(c.prefixes + 1);
    case 0xCF:
      result.kind = InstructionKind::kInterruptReturn;
      if (text) *text = c.operandSize ? "iretw " : "iretd ";
      return c.Take(c.prefixes + 1);
    default: {  // C2 iw, CA iw
      const uint32_t length = c.Take(c.prefixes + 3);
      if (length == 0) return 0;
      result.returnOperand = LoadLe16(c.code + c.prefixes + 1);
      result.kind = c.Opcode() == 0xC2 ? InstructionKind::kReturnNearImmediate : InstructionKind::kReturnFarImmediate;
      if (text) {
        char line[16];
        std::snprintf(line, sizeof line, "%s %04Xh", c.Opcode() == 0xC2 ? "retn" : "retf",
                      static_cast<unsigned>(result.returnOperand));
        *text = line;
      }
      return length;
    }
  }
}

// BOUND, LES, LDS and LEA: the original decodes them with a register where a
// memory operand belongs; in 32-bit code C4/C5/62 are never VEX or EVEX there.
uint32_t DecodeRegisterForm(Unlocked& c, uint32_t address, std::string* text) {
  if (c.Mod() != 3) return Decode(c.code, c.size, c.prefixes, address, text);
  const uint32_t length = c.Take(c.prefixes + 2);
  if (text) {
    const uint8_t op = c.Opcode();
    const char* name = op == 0x62 ? "bound " : op == 0xC4 ? "les " : op == 0xC5 ? "lds " : "lea ";
    *text = std::string(name) + c.Registers()[c.Reg()] + ", " + c.Registers()[c.Rm()];
  }
  return length;
}

// FF /3 and FF /5 with a register: a far call or jump through a register.
uint32_t DecodeGroupFF(Unlocked& c, uint32_t address, std::string* text) {
  if (c.Mod() != 3 || (c.Reg() != 3 && c.Reg() != 5)) return Decode(c.code, c.size, c.prefixes, address, text);
  if (text) *text = std::string(c.Reg() == 3 ? "call far " : "jmp far ") + kRegisters32[c.Rm()];
  return c.Take(c.prefixes + 2);
}

// MOV to or from a segment register that does not exist: decoded all the same.
uint32_t DecodeSegmentMove(Unlocked& c, uint32_t address, std::string* text) {
  if (c.Reg() < 6) return Decode(c.code, c.size, c.prefixes, address, text);
  c.code[c.prefixes + 1] = static_cast<uint8_t>(c.Modrm() & ~0x38);  // as ES, same length
  const uint32_t length = Decode(c.code, c.size, c.prefixes, address, text);
  if (length != 0 && text) {
    // The segment register is the last operand of 8C, the first of 8E.
    const size_t es = c.Opcode() == 0x8C ? text->rfind("es") : text->find("es", 4);
    if (es != std::string::npos) text->replace(es, 2, "seg?");
  }
  return length;
}

// Two-byte opcodes: 0F 0D is a NOP with an operand whatever its /r; SYSCALL,
// SYSRET, 3DNow! and UD0 do not decode.
uint32_t DecodeTwoByte(Unlocked& c, uint32_t address, std::string* text) {
  switch (c.Modrm()) {  // here the second opcode byte, not a ModRM
    case 0x0D:
      c.code[c.prefixes + 1] = 0x1F;
      return Decode(c.code, c.size, c.prefixes, address, text);
    case 0x05:
    case 0x07:
    case 0x0F:
    case 0xFF:
      return 0;
    default:
      return Decode(c.code, c.size, c.prefixes, address, text);
  }
}

// Everything but the return family: Capstone, except where the original
// decoder was more lenient or stricter.
uint32_t DecodeOther(Unlocked& c, uint32_t address, std::string* text) {
  switch (c.Opcode()) {
    case 0x62:
    case 0xC4:
    case 0xC5:
    case 0x8D:
      return c.HasModrm() ? DecodeRegisterForm(c, address, text) : 0;
    case 0xFF:
      return c.HasModrm() ? DecodeGroupFF(c, address, text) : 0;
    case 0x8C:
    case 0x8E:
      return c.HasModrm() ? DecodeSegmentMove(c, address, text) : 0;
    case 0x8F:  // 8F /1../7 do not decode (never XOP)
      return c.HasModrm() && c.Reg() == 0 ? Decode(c.code, c.size, c.prefixes, address, text) : 0;
    case 0x0F:
      return c.HasModrm() ? DecodeTwoByte(c, address, text) : 0;
    default:
      return Decode(c.code, c.size, c.prefixes, address, text);
  }
}

}  // namespace

uint64_t FullDecodeCount() { return fullDecodes; }

DecodedInstruction DecodeOne(const uint8_t* bytes, size_t available, uint32_t address, bool wantText) {
  DecodedInstruction result;
  Unlocked c = WithoutLocks(bytes, available);
  if (c.prefixes >= c.size) return result;  // nothing but prefixes before the end

  std::string* text = wantText ? &result.text : nullptr;
  const uint32_t length = IsReturnOpcode(c.Opcode()) ? DecodeReturn(c, result, text) : DecodeOther(c, address, text);
  if (length == 0) {
    result.kind = InstructionKind::kOther;
    result.text.clear();
    return result;
  }
  result.length = length + static_cast<uint32_t>(c.lockCount);
  return result;
}

}  // namespace kestrivo
