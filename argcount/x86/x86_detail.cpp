#include "argcount/x86/x86_detail.h"

#include <algorithm>
#include <cstring>

#include "argcount/x86/capstone_handle.h"
#include "argcount/x86/x86_decoder.h"
#include "image/work_counts.h"

namespace kestrivo {

namespace {

bool IsConditionalJump(const cs_insn& insn) {
  if (insn.id == X86_INS_JMP || insn.id == X86_INS_LJMP) return false;
  const cs_detail& d = *insn.detail;
  for (uint8_t k = 0; k < d.groups_count; ++k)
    if (d.groups[k] == X86_GRP_JUMP) return true;
  return false;
}

X86Operand OperandOf(const cs_x86_op& from) {
  X86Operand op;
  op.type = static_cast<uint8_t>(from.type);
  op.size = from.size;
  op.access = from.access;
  if (from.type == X86_OP_REG) op.reg = static_cast<uint8_t>(from.reg);
  if (from.type == X86_OP_IMM) op.imm = static_cast<int32_t>(from.imm);
  if (from.type == X86_OP_MEM) {
    op.mem.segment = static_cast<uint8_t>(from.mem.segment);
    op.mem.base = static_cast<uint8_t>(from.mem.base);
    op.mem.index = static_cast<uint8_t>(from.mem.index);
    op.mem.scale = static_cast<uint8_t>(from.mem.scale);
    op.mem.disp = static_cast<int32_t>(from.mem.disp);
  }
  return op;
}

X86Instruction FromCapstone(const cs_insn& from) {
  X86Instruction insn;
  const cs_detail& detail = *from.detail;
  insn.id = static_cast<uint16_t>(from.id);
  insn.size = static_cast<uint8_t>(from.size);
  insn.opCount = detail.x86.op_count;
  insn.conditionalJump = IsConditionalJump(from);
  for (uint8_t k = 0; k < detail.x86.op_count && k < 2; ++k) insn.op[k] = OperandOf(detail.x86.operands[k]);
  auto written = [&insn](unsigned reg) {
    if (const int family = RegisterFamily(reg); family >= 0) insn.writes |= static_cast<uint8_t>(1u << family);
  };
  auto read = [&insn](unsigned reg) {
    if (const int family = RegisterFamily(reg); family >= 0) insn.reads |= static_cast<uint8_t>(1u << family);
  };
  for (uint8_t k = 0; k < detail.regs_write_count; ++k) written(detail.regs_write[k]);
  for (uint8_t k = 0; k < detail.regs_read_count; ++k) read(detail.regs_read[k]);
  for (uint8_t k = 0; k < detail.x86.op_count; ++k) {
    const cs_x86_op& op = detail.x86.operands[k];
    if (op.type == X86_OP_REG && (op.access & CS_AC_WRITE)) written(op.reg);
    if (op.type == X86_OP_REG && (op.access & CS_AC_READ)) read(op.reg);
    if (op.type == X86_OP_MEM) read(op.mem.base), read(op.mem.index);
  }
  return insn;
}

// One-byte opcodes that are followed by no ModRM byte: at most an immediate,
// an offset or a relative target, all of them values.
bool WithoutModrm(uint8_t opcode) {
  if (opcode < 0x40) return (opcode & 7) >= 4;  // AL/eAX with an immediate, segment pushes and pops, DAA...
  if (opcode < 0x62) return true;               // INC, DEC, PUSH, POP, PUSHA, POPA
  if (opcode < 0x80) return opcode != 0x62 && opcode != 0x63 && opcode != 0x69 && opcode != 0x6B;
  if (opcode < 0x90) return false;
  if (opcode < 0xC0) return true;  // XCHG, CWDE, CDQ, string moves, MOV with an immediate or an offset
  if (opcode < 0xD0) return opcode != 0xC0 && opcode != 0xC1 && opcode != 0xC6 && opcode != 0xC7;
  // AAM and AAD show their usual base 10 as no operand at all: their immediate stays in the shape.
  if (opcode < 0xE0) return opcode == 0xD6 || opcode == 0xD7;
  if (opcode < 0xF0) return true;  // LOOP, JECXZ, IN, OUT, CALL, JMP
  return opcode != 0xF6 && opcode != 0xF7 && opcode != 0xFE && opcode != 0xFF;
}

// The bytes that fix an instruction's shape: its legacy prefixes, its opcode
// bytes, and the byte after them (its ModRM byte, if it has one) and, when
// that byte asks for one in 32-bit addressing, the SIB byte; opcodes known to
// take no ModRM byte (and the two-byte Jcc) end their shape themselves. 0
// when `size` bytes do not hold it, or when the opcode's own bytes come later
// (VEX, EVEX, XOP, 3DNow!) or its immediate picks the instruction (the SSE
// compares), which the shape does not follow.
size_t ShapeLength(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  bool address16 = false;
  for (; at < size && IsLegacyPrefix(bytes[at]); ++at) address16 = address16 || bytes[at] == 0x67;
  if (at >= size) return 0;
  const uint8_t opcode = bytes[at];
  if (opcode == 0xC4 || opcode == 0xC5 || opcode == 0x62 || opcode == 0x8F) return 0;
  size_t length = at + 1;
  if (opcode == 0x0F) {
    if (length >= size) return 0;
    const uint8_t second = bytes[length];
    if (second == 0x0F || second == 0xC2) return 0;
    if (second >= 0x80 && second <= 0x8F) return length + 1;  // Jcc rel32
    length += second == 0x38 || second == 0x3A ? 2 : 1;
  } else if (WithoutModrm(opcode)) {
    return length;
  }
  if (length >= size) return 0;
  const uint8_t modrm = bytes[length++];
  if (!address16 && (modrm >> 6) != 3 && (modrm & 7) == 4) ++length;
  return length <= size ? length : 0;
}

}  // namespace

int RegisterFamily(unsigned reg) {
  switch (reg) {
    case X86_REG_EAX:
    case X86_REG_AX:
    case X86_REG_AL:
    case X86_REG_AH:
      return 0;
    case X86_REG_ECX:
    case X86_REG_CX:
    case X86_REG_CL:
    case X86_REG_CH:
      return 1;
    case X86_REG_EDX:
    case X86_REG_DX:
    case X86_REG_DL:
    case X86_REG_DH:
      return 2;
    case X86_REG_EBX:
    case X86_REG_BX:
    case X86_REG_BL:
    case X86_REG_BH:
      return 3;
    case X86_REG_ESP:
    case X86_REG_SP:
      return 4;
    case X86_REG_EBP:
    case X86_REG_BP:
      return 5;
    case X86_REG_ESI:
    case X86_REG_SI:
      return 6;
    case X86_REG_EDI:
    case X86_REG_DI:
      return 7;
    default:
      return -1;
  }
}

namespace {

// Capstone's answer, and where it found the instruction's values (`encoding`, when asked for).
X86Instruction DecodeWithCapstone(const uint8_t* bytes, size_t size, uint64_t address, cs_x86_encoding* encoding) {
  CapstoneHandle& capstone = DetailCapstone();
  ++workCounts.capstoneCalls;
  const uint8_t* code = bytes;
  if (!capstone.ok || !cs_disasm_iter(capstone.handle, &code, &size, &address, capstone.insn)) return {};
  if (encoding != nullptr) *encoding = capstone.insn->detail->x86.encoding;
  return FromCapstone(*capstone.insn);
}

int32_t& ValueField(X86Operand& op) { return op.type == X86_OP_IMM ? op.imm : op.mem.disp; }

}  // namespace

X86Instruction DecodeX86(const uint8_t* bytes, size_t size, uint64_t address) {
  return DecodeWithCapstone(bytes, size, address, nullptr);
}

X86DetailCache::X86DetailCache() : slots_(kSlots) {}

X86Instruction X86DetailCache::Capstone(const uint8_t* bytes, size_t size, uint64_t address,
                                        cs_x86_encoding* encoding) {
  ++capstoneDecodes_;
  return DecodeWithCapstone(bytes, size, address, encoding);
}

// The value `rule` reads from the bytes `value` names, for an operand of
// `operandSize` bytes of an instruction of `length` bytes at `address`.
int32_t X86DetailCache::ValueOf(Rule rule, const uint8_t* bytes, const Value& value, uint8_t length,
                                uint8_t operandSize, uint64_t address) {
  uint32_t raw = 0;
  for (uint8_t k = 0; k < value.size; ++k) raw |= uint32_t{bytes[value.at + k]} << (8 * k);
  const uint32_t signBit = value.size < 4 ? 1u << (8 * value.size - 1) : 0;
  const uint32_t extended = value.size < 4 ? (raw ^ signBit) - signBit : raw;
  const uint64_t target = address + length + static_cast<int32_t>(extended);
  switch (rule) {
    case Rule::kSigned:
      return static_cast<int32_t>(extended);
    case Rule::kUnsigned:
      return static_cast<int32_t>(raw);
    case Rule::kSignedInOperand:
      return static_cast<int32_t>(operandSize == 1 ? extended & 0xFF : operandSize == 2 ? extended & 0xFFFF : extended);
    case Rule::kRelative:
      return static_cast<int32_t>(static_cast<uint32_t>(target));
    case Rule::kRelative16:
      return static_cast<int32_t>(target & 0xFFFF);
    default:
      return 0;
  }
}

void X86DetailCache::Learn(Shape& shape, const uint8_t* bytes, size_t size, size_t keyLength, uint64_t address,
                           const X86Instruction& insn, const cs_x86_encoding& encoding) {
  shape.cacheable = false;
  shape.insn = insn;
  // Where each operand's value lies, if anywhere.
  const int count = std::min<int>(insn.opCount, 2);
  bool hasValues = false;
  for (int k = 0; k < count; ++k) {
    Value& value = shape.value[k];
    value = {};
    const uint8_t type = insn.op[k].type;
    if (type == X86_OP_IMM && encoding.imm_size > 0) value = {Rule::kNone, encoding.imm_offset, encoding.imm_size};
    if (type == X86_OP_MEM && encoding.disp_size > 0) value = {Rule::kNone, encoding.disp_offset, encoding.disp_size};
    if (value.rule == Rule::kNone && value.at + value.size > insn.size) return;
    hasValues = hasValues || value.rule == Rule::kNone;
  }

  // The first instruction and up to three more of its shape, with other
  // values after the shape's bytes and at another address. An instruction
  // that is all shape differs from others of its shape only in its address,
  // and only its values can follow the address.
  struct Sample {
    uint8_t bytes[16] = {};
    uint64_t address = 0;
    X86Instruction insn;
  };
  const int samples = keyLength < insn.size ? 4 : hasValues ? 2 : 1;
  Sample sample[4];
  size = std::min<size_t>(size, sizeof sample[0].bytes);
  std::memcpy(sample[0].bytes, bytes, size);
  sample[0].address = address;
  sample[0].insn = insn;
  const uint8_t fills[3] = {0x00, 0x80, 0x7F};
  for (int s = 1; s < samples; ++s) {
    std::memcpy(sample[s].bytes, bytes, size);
    for (size_t k = keyLength; k < insn.size; ++k) sample[s].bytes[k] = fills[s - 1];
    sample[s].address = address + 0x10000 * static_cast<uint64_t>(s);
    sample[s].insn = Capstone(sample[s].bytes, size, sample[s].address, nullptr);
  }

  // For each value, the first rule that gives it in every sample.
  for (int k = 0; k < count; ++k) {
    Value& value = shape.value[k];
    if (value.rule == Rule::kFixed) continue;
    for (const Rule rule :
         {Rule::kSigned, Rule::kUnsigned, Rule::kSignedInOperand, Rule::kRelative, Rule::kRelative16}) {
      bool fits = true;
      for (int s = 0; s < samples && fits; ++s) {
        X86Operand op = sample[s].insn.op[k];
        fits = ValueField(op) == ValueOf(rule, sample[s].bytes, value, insn.size, insn.op[k].size, sample[s].address);
      }
      if (fits) {
        value.rule = rule;
        break;
      }
    }
    if (value.rule == Rule::kNone) return;
  }
  // Everything else must be the same in every sample.
  for (int s = 0; s < samples; ++s) {
    X86Instruction expected = insn;
    for (int k = 0; k < count; ++k) {
      const Value& value = shape.value[k];
      if (value.rule != Rule::kFixed)
        ValueField(expected.op[k]) =
            ValueOf(value.rule, sample[s].bytes, value, insn.size, insn.op[k].size, sample[s].address);
    }
    if (!(expected == sample[s].insn)) return;
  }
  shape.cacheable = true;
}

X86Instruction X86DetailCache::Decode(const uint8_t* bytes, size_t size, uint64_t address) {
  const size_t keyLength = ShapeLength(bytes, size);
  if (keyLength == 0 || keyLength > 14) return Capstone(bytes, size, address, nullptr);
  // The key's length above its bytes.
  const ShapeKey key = MakeShapeKey(bytes, keyLength, keyLength);
  Shape& shape = slots_[key.Slot(kSlots)];

  if (shape.key == key) {
    if (!shape.cacheable) return Capstone(bytes, size, address, nullptr);
    ++hits_;
    if (shape.insn.size > size) return {};  // Capstone too finds the bytes too few
    X86Instruction insn = shape.insn;
    for (int k = 0; k < std::min<int>(insn.opCount, 2); ++k) {
      const Value& value = shape.value[k];
      if (value.rule != Rule::kFixed)
        ValueField(insn.op[k]) = ValueOf(value.rule, bytes, value, insn.size, insn.op[k].size, address);
    }
    return insn;
  }

  cs_x86_encoding encoding{};
  const X86Instruction insn = Capstone(bytes, size, address, &encoding);
  if (insn.id == X86_INS_INVALID) return insn;  // not remembered: such bytes end a path at once
  // Learning a shape costs up to three more decodes, which only shapes that
  // come back repay. Code that keeps bringing new ones (hostile code cycling
  // through more shapes than the table holds: 2.4 s instead of 0.5 s) may
  // spend on learning a quarter as many decodes as the table has answered,
  // after the first 16,384 (libstdc++-6.dll: 6,498 for 229,626 answers).
  if (4 * learningDecodes_ > hits_ + kLearningAhead) return insn;
  shape.key = key;
  const uint64_t before = capstoneDecodes_;
  Learn(shape, bytes, size, keyLength, address, insn, encoding);
  learningDecodes_ += capstoneDecodes_ - before;
  return insn;
}

}  // namespace kestrivo
