#pragma once
// What the precise walk needs of one 32-bit x86 instruction, as Capstone
// describes it with operand details, and a memory of those descriptions by
// instruction shape that answers as Capstone would without asking it again.

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "argcount/x86/shape_key.h"

namespace kestrivo {

// One operand, in 16 bytes.
struct X86Operand {
  uint8_t type = X86_OP_INVALID;  // x86_op_type
  uint8_t size = 0;
  uint8_t access = 0;
  uint8_t reg = X86_REG_INVALID;  // x86_reg, all of which fit a byte
  int32_t imm = 0;                // 32-bit code: immediates and addresses fit
  struct Memory {
    uint8_t segment = X86_REG_INVALID, base = X86_REG_INVALID, index = X86_REG_INVALID, scale = 1;
    int32_t disp = 0;
    bool operator==(const Memory&) const = default;
  } mem;
  bool operator==(const X86Operand&) const = default;
};
static_assert(X86_REG_ENDING <= 256, "registers are kept in a byte");

struct X86Instruction {
  uint16_t id = X86_INS_INVALID;  // X86_INS_INVALID: the bytes do not decode
  uint8_t size = 0;
  uint8_t opCount = 0;  // as Capstone counts them; the first two are kept
  bool conditionalJump = false;
  uint8_t writes = 0;  // the general registers it writes (bit per RegisterFamily), besides ESP's own
  uint8_t reads = 0;   // the general registers it reads, addresses included (bit per RegisterFamily)
  X86Operand op[2];
  bool operator==(const X86Instruction&) const = default;
};

// The general register a register is part of (AL, AX, EAX -> 0, in encoding
// order up to EDI -> 7), or -1.
int RegisterFamily(unsigned reg);

// Capstone itself: the instruction at `bytes`, of which `size` may be read,
// taken to lie at `address`.
X86Instruction DecodeX86(const uint8_t* bytes, size_t size, uint64_t address);

// The same answers as DecodeX86, remembered by shape: an instruction's
// prefixes, opcode bytes, ModRM byte and SIB byte fix everything but the
// values of its displacement and immediate, which follow from their bytes by
// one of a few rules (sign- or zero-extended, or relative to the address).
// The first instruction of a shape goes to Capstone, and so do three more of
// the same shape with other values, at another address: the rule that gives
// all four values is kept, and a shape no rule explains is always left to
// Capstone. Capstone spends most of its time printing text the walk does not
// use, and real code repeats its shapes: the walks of libstdc++-6.dll decode
// 233,775 instructions with 10,642 questions to Capstone, and that listing
// took 37 ms instead of 108 ms; Wine's i386 folder 0.9 s instead of 3.3 s.
class X86DetailCache {
 public:
  X86DetailCache();
  X86Instruction Decode(const uint8_t* bytes, size_t size, uint64_t address);
  // How many times Capstone itself was asked.
  uint64_t CapstoneDecodes() const { return capstoneDecodes_; }

 private:
  enum class Rule : uint8_t { kFixed, kSigned, kUnsigned, kSignedInOperand, kRelative, kRelative16, kNone };
  struct Value {
    Rule rule = Rule::kFixed;
    uint8_t at = 0, size = 0;  // where its bytes lie in the instruction
  };
  struct Shape {
    ShapeKey key;  // its high word is never 0 once filled
    bool cacheable = false;
    X86Instruction insn;
    Value value[2];  // of op[0] and op[1]
  };
  static constexpr size_t kSlots = size_t{1} << 14;

  static int32_t ValueOf(Rule rule, const uint8_t* bytes, const Value& value, uint8_t length, uint8_t operandSize,
                         uint64_t address);
  X86Instruction Capstone(const uint8_t* bytes, size_t size, uint64_t address, cs_x86_encoding* encoding);
  void Learn(Shape& shape, const uint8_t* bytes, size_t size, size_t keyLength, uint64_t address,
             const X86Instruction& insn, const cs_x86_encoding& encoding);

  std::vector<Shape> slots_;
  uint64_t capstoneDecodes_ = 0;
  uint64_t hits_ = 0;             // answers from the table
  uint64_t learningDecodes_ = 0;  // decodes of samples for learning shapes
  static constexpr uint64_t kLearningAhead = 1 << 14;
};

}  // namespace kestrivo
