#include "argcount/precise_args.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "argcount/capstone_handle.h"
#include "argcount/mangled_names.h"
#include "argcount/module_finder.h"
#include "argcount/undecorate.h"
#include "argcount/x86_detail.h"
#include "image/file_name.h"
#include "image/work_counts.h"

namespace kestrivo {

namespace {

// A stack offset that could not be followed.
constexpr int32_t kUnknownOffset = INT32_MIN;
// Offsets beyond this are no real frame: followed no further.
constexpr int32_t kMaxFrame = 1 << 24;
// One address reached with this many different stack offsets (a loop that
// pushes) is walked on with the offset unknown.
constexpr uint32_t kMaxOffsetsPerAddress = 4;
constexpr int kEsp = 4, kEbp = 5;
constexpr uint8_t kRegisterArgs = (1u << 1) | (1u << 2);  // ECX, EDX
constexpr uint8_t kNoRegister = 8;
// The instructions walked past a call that never returns, looking for the
// epilogue its compiler put there (Wine's longest: 5, `mov ecx, [ebp-4] /
// sub esp, 16 / leave / lea esp, [ecx-4] / ret 8`): what lies further is
// more likely the next function, and walking it is work for nothing.
constexpr uint8_t kAfterNoReturnSteps = 12;
// The largest jump table followed.
constexpr uint32_t kMaxTableEntries = 4096;

// Capstone with operand details; one handle per thread, kept for the thread's life.
// A map from 64-bit keys by open addressing over a power-of-two table, kept
// at most half full. Walks look up one or two keys per instruction and every
// listed row looks up its function, where node-based containers cost more
// than the rest of the work.
template <typename Value>
class FlatMap {
 public:
  // The value of `key`, value-initialised when it was not there.
  Value& operator[](uint64_t key) {
    if ((used_ + 1) * 2 > keys_.size()) Grow();
    const size_t k = Slot(keys_, key);
    if (keys_[k] == kEmpty) keys_[k] = key, values_[k] = Value{}, ++used_;
    return values_[k];
  }
  // Empty again, keeping room for as many keys as a small walk leaves.
  void Clear() {
    if (keys_.size() > kKeptRoom) {
      keys_ = {};
      values_ = {};
    } else {
      std::fill(keys_.begin(), keys_.end(), kEmpty);
    }
    used_ = 0;
  }
  const Value* Find(uint64_t key) const {
    if (keys_.empty()) return nullptr;
    const size_t k = Slot(keys_, key);
    return keys_[k] == key ? &values_[k] : nullptr;
  }

 private:
  // A key no caller uses: RVAs and module numbers stay far below it.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr size_t kKeptRoom = 4096;
  static size_t Slot(const std::vector<uint64_t>& keys, uint64_t key) {
    const size_t mask = keys.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    while (keys[i] != key && keys[i] != kEmpty) i = (i + 1) & mask;
    return i;
  }
  void Grow() {
    const size_t size = std::max<size_t>(64, keys_.size() * 2);
    std::vector<uint64_t> keys(size, kEmpty);
    std::vector<Value> values(size);
    for (size_t k = 0; k < keys_.size(); ++k) {
      if (keys_[k] == kEmpty) continue;
      const size_t to = Slot(keys, keys_[k]);
      keys[to] = keys_[k];
      values[to] = std::move(values_[k]);
    }
    keys_.swap(keys);
    values_.swap(values);
  }

  std::vector<uint64_t> keys_;
  std::vector<Value> values_;
  size_t used_ = 0;
};

// The whole 32-bit register (EAX..EDI), or -1.
int Full(unsigned reg) {
  switch (reg) {
    case X86_REG_EAX:
      return 0;
    case X86_REG_ECX:
      return 1;
    case X86_REG_EDX:
      return 2;
    case X86_REG_EBX:
      return 3;
    case X86_REG_ESP:
      return kEsp;
    case X86_REG_EBP:
      return kEbp;
    case X86_REG_ESI:
      return 6;
    case X86_REG_EDI:
      return 7;
    default:
      return -1;
  }
}

// `[disp]` alone: an absolute address.
bool IsAbsolute(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID &&
         (op.mem.segment == X86_REG_INVALID || op.mem.segment == X86_REG_DS);
}

// `[index*4 + disp]`: a table of addresses indexed by a register.
bool IsTableRead(const X86Operand& op) {
  return op.type == X86_OP_MEM && op.mem.base == X86_REG_INVALID && op.mem.index != X86_REG_INVALID &&
         op.mem.scale == 4 && op.size == 4;
}

int32_t OffsetPlus(int32_t offset, int64_t change) {
  if (offset == kUnknownOffset) return kUnknownOffset;
  const int64_t sum = offset + change;
  return sum < -kMaxFrame || sum > kMaxFrame ? kUnknownOffset : static_cast<int32_t>(sum);
}

// The value reached most often; a tie goes to the one reached first.
template <typename T>
T MostFrequent(const std::vector<T>& values) {
  T best = values.front();
  size_t bestCount = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t count = static_cast<size_t>(std::count(values.begin(), values.end(), values[i]));
    if (count > bestCount) best = values[i], bestCount = count;
  }
  return best;
}

int32_t RoundToSlots(int32_t bytes) { return (bytes + 3) / 4 * 4; }

// What a register holds besides a stack offset (see "Effects of a callee").
enum Symbol : uint8_t {
  kNoSymbol,       // a stack offset (Path::at), or nothing known
  kConstant,       // the value
  kEntryEax,       // EAX as it was at the entry
  kEntryEbp,       // EBP as it was at the entry, + the value
  kStackMinusEax,  // the entry's ESP - the value - EAX at the entry
  kReturnAddress,  // the word at the entry's [ESP]
  kOnStack,        // some address of this function's stack (ESP realigned, then copied)
};

// A register's whole content as the walk knows it.
struct Value {
  int32_t at = kUnknownOffset;  // a stack offset, as Path::at
  Symbol symbol = kNoSymbol;
  int32_t value = 0;
};

// `v` + `bytes` (as an address: stack offsets count downwards).
Value Shifted(const Value& v, int64_t bytes) {
  Value r;
  if (v.at != kUnknownOffset) {
    r.at = OffsetPlus(v.at, -bytes);
    return r;
  }
  int64_t value = v.value;
  switch (v.symbol) {
    case kConstant:
    case kEntryEbp:
      value += bytes;
      break;
    case kStackMinusEax:
      value -= bytes;
      break;
    case kOnStack:
      r.symbol = kOnStack;
      return r;
    default:
      return r;
  }
  if (value < -kMaxFrame || value > kMaxFrame) return r;
  r.symbol = v.symbol;
  r.value = static_cast<int32_t>(value);
  return r;
}

// What a walk has done at one address.
struct SeenAt {
  int32_t offsets[kMaxOffsetsPerAddress];  // the stack offsets it was walked with
  uint32_t count = 0;
  bool withUnknownOffset = false;  // walked with the offset unknown
};

}  // namespace

struct PreciseAnalysis::Module {
  std::unique_ptr<ModuleImage> image;
  std::unique_ptr<ImportTable> imports;                       // read on first use
  std::map<uint32_t, std::optional<ImportedFunction>> slots;  // what each slot asked for was bound to
};

// Decoded instructions by module and address: one slot per hash, a newer
// instruction replacing an older one. Walks come back to the code they have
// just passed (a callee's callees, shared tails, and in hostile files
// functions a few bytes apart in the same code), which the shapes alone
// answer more slowly: the hostile file of 65,536 functions in code that
// cycles through 124,416 shapes took 1.2 s without this table, 0.4 s with it.
struct PreciseAnalysis::Decodes {
  static constexpr size_t kSlots = size_t{1} << 14;  // 48 bytes each: 768 KiB
  struct Slot {
    uint64_t tag = 0;  // (module + 1) << 32 | rva; 0: empty
    X86Instruction insn;
  };
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
  X86DetailCache shapes;

  const X86Instruction& Get(ModuleId module, const ModuleImage& image, uint32_t rva, uint64_t& decoded) {
    const uint64_t tag = (uint64_t{static_cast<uint32_t>(module)} + 1) << 32 | rva;
    Slot& slot = slots[static_cast<size_t>((tag * 0x9E3779B97F4A7C15ull) >> 40) & (kSlots - 1)];
    if (slot.tag != tag) {
      uint8_t bytes[16];
      const size_t size = image.Read(rva, bytes, sizeof bytes);
      slot.insn = shapes.Decode(bytes, size, uint64_t{image.ImageBase()} + rva);
      slot.tag = tag;
      ++decoded;
    }
    return slot.insn;
  }
};

// The states a walk has passed. A walk's callees are walked one level deeper
// while it waits, so each level has a table of its own, emptied for each new
// walk rather than made anew (libstdc++-6.dll --precise, with a table
// allocated and grown for each walk: 42 ms instead of 31 ms).
struct PreciseAnalysis::SeenStates : FlatMap<SeenAt> {};

// One walk of one function's code.
class PreciseAnalysis::Walk {
 public:
  Walk(PreciseAnalysis& analysis, ModuleId module, uint32_t entry, int depth, int32_t budget)
      : analysis_(analysis),
        module_(module),
        image_(analysis.Image(module)),
        depth_(depth),
        left_(budget),
        seen_(analysis.SeenAtDepth(depth)) {
    paths_.push_back({entry});
  }

  FunctionSummary Run();

 private:
  struct Path {
    uint32_t rva = 0;
    // Per general register (EAX..EDI in encoding order), the stack offset it
    // holds, when it holds one: the entry's ESP minus that many bytes. ESP
    // starts at 0, where the return address lies.
    int32_t at[8] = {kUnknownOffset, kUnknownOffset, kUnknownOffset, kUnknownOffset, 0,
                     kUnknownOffset, kUnknownOffset, kUnknownOffset};
    // Per general register, the import slot whose function it was loaded
    // with (`mov reg, [slot]`, then `call reg`), or 0.
    uint32_t importSlot[8] = {};
    // Per general register, what it holds when it holds no stack offset.
    Symbol symbol[8] = {kEntryEax, kNoSymbol, kNoSymbol, kNoSymbol, kNoSymbol, kEntryEbp, kNoSymbol, kNoSymbol};
    int32_t symbolValue[8] = {};
    // The word on top of the stack is the return address, pushed there.
    bool returnAddressOnTop = false;
    // Walked past a call to a function that never returns, with this many instructions left to walk.
    bool afterNoReturn = false;
    uint8_t afterNoReturnLeft = 0;
    uint8_t written = 0;  // the general registers written since the entry
    // EAX, ECX and EDX pushed before they were written, and the stack offsets they were pushed to.
    static constexpr int kSaves = 4;
    int32_t savedAt[kSaves] = {};
    uint8_t savedReg[kSaves] = {};  // kNoRegister once overwritten
    uint8_t saves = 0;
    // The register (bit) that `insn` takes back from where the path pushed it, or 0.
    uint8_t Restores(const X86Instruction& insn) const {
      if (saves == 0 || insn.op[0].type != X86_OP_REG || Full(insn.op[0].reg) < 0) return 0;
      int32_t from = kUnknownOffset;
      if (insn.id == X86_INS_POP)
        from = at[kEsp];
      else if (insn.id == X86_INS_MOV && insn.op[1].size == 4)
        from = SlotOf(insn.op[1]);
      if (from == kUnknownOffset) return 0;
      const int reg = Full(insn.op[0].reg);
      for (uint8_t k = 0; k < saves; ++k)
        if (savedAt[k] == from && savedReg[k] == reg) return static_cast<uint8_t>(1u << reg);
      return 0;
    }
    // Since then: 1, EBP was written first (code of another function); 2, ESP
    // was taken from this function's frame (`leave`, `mov esp, ebp`) first.
    uint8_t frameSinceNoReturn = 0;
    Value Get(int reg) const { return {at[reg], symbol[reg], symbolValue[reg]}; }
    void Set(int reg, const Value& v) {
      at[reg] = v.at;
      symbol[reg] = v.at == kUnknownOffset ? v.symbol : kNoSymbol;
      symbolValue[reg] = v.value;
      importSlot[reg] = 0;
    }
    void Forget(int reg) { Set(reg, Value{}); }
    // The stack offset of a memory operand's address, when it is one.
    int32_t SlotOf(const X86Operand& op) const {
      if (op.type != X86_OP_MEM || op.mem.index != X86_REG_INVALID) return kUnknownOffset;
      const int base = Full(op.mem.base);
      return base < 0 ? kUnknownOffset : OffsetPlus(at[base], -int64_t{op.mem.disp});
    }
    bool IsReturnAddress(const X86Operand& op) const {
      if (op.type == X86_OP_REG) return Full(op.reg) >= 0 && symbol[Full(op.reg)] == kReturnAddress;
      return op.size == 4 && SlotOf(op) == 0;
    }
    int32_t& esp() { return at[kEsp]; }
    int32_t& ebp() { return at[kEbp]; }
    int32_t esp() const { return at[kEsp]; }
    x86_reg compared = X86_REG_INVALID;  // the previous instruction's `cmp reg, imm`
    uint32_t comparedWith = 0;
    x86_reg bounded = X86_REG_INVALID;  // a register known to be below boundCount
    uint32_t boundCount = 0;
    x86_reg tableTarget = X86_REG_INVALID;  // a register loaded from a bounded table of addresses
    uint32_t tableRva = 0, tableCount = 0;
  };

  // False when the path ends here.
  bool Step(Path& path);
  // A `ret bytes`; `onTop`: the return address was pushed last.
  bool Return(const Path& path, int32_t bytes, bool onTop);
  // A return that leaves ESP as `after` (relative to the entry) and EBP as the path holds it.
  void SureReturn(const Path& path, const Value& after);
  // A jump into another function, which returns (or not) for this one.
  bool TailJump(const Path& path, const FunctionSummary& callee, bool onTop);
  void FollowTable(const Path& path, uint32_t tableRva, uint32_t count);
  bool ApplyCall(Path& path, const FunctionSummary& callee);
  // What `callee`'s return leaves in ESP and EBP, its entry's ESP being `entry`.
  static void ApplyEffect(Path& path, const FunctionSummary& callee, const Value& entry);
  void NoteRead(const Path& path, const X86Operand& op);
  // What `insn` leaves in the full register `to`, read from `source`.
  static Value ValueWritten(const Path& path, const X86Instruction& insn, int to, const X86Operand& source);
  // `v`, read from `reg`; when nothing else is known of it, still an address
  // of this function's stack if `reg` held one (ESP always does).
  static Value OnStackWhenLost(const Path& path, int reg, Value v) {
    if (v.at == kUnknownOffset && v.symbol == kNoSymbol && (reg == kEsp || path.symbol[reg] == kOnStack))
      v.symbol = kOnStack;
    return v;
  }
  // The function a call through the pointer at `slotRva` reaches: an
  // imported one, or the one a pointer variable of this module holds in the
  // file; none when it is neither.
  std::optional<FunctionSummary> CallThrough(uint32_t slotRva);
  static void ForgetWrites(Path& path, const X86Instruction& insn);

  std::optional<uint32_t> RvaOf(uint64_t address) const {
    const uint64_t rva = (address - image_.ImageBase()) & 0xFFFFFFFFu;
    if (!image_.IsExecutable(rva)) return std::nullopt;
    return static_cast<uint32_t>(rva);
  }

  PreciseAnalysis& analysis_;
  ModuleId module_;
  const ModuleImage& image_;
  int depth_;
  int32_t left_;
  std::vector<Path> paths_;  // waiting to be walked
  // By address, the states walked from it: each is walked once.
  FlatMap<SeenAt>& seen_;
  struct Effect {
    FunctionSummary::EspAfter esp = FunctionSummary::Pops;
    FunctionSummary::EbpAfter ebp = FunctionSummary::Kept;
    int32_t bytes = 0, ebpOffset = 0;
    bool operator==(const Effect&) const = default;
  };
  std::vector<Effect> sure_;               // the effects of the sure returns
  std::vector<int32_t> likely_;            // the bytes popped by the likely ones
  std::vector<Effect> sureAfterNoReturn_;  // sure returns past a call that never returns
  std::vector<int32_t> likelyAfterNoReturn_;
  int32_t argBytes_ = 0;
  uint8_t registerArgs_ = 0;  // ECX and EDX read before written
  uint8_t clobbers_ = 0;      // EAX, ECX and EDX as the returns leave them
  bool incomplete_ = false;
  bool provisional_ = false;
  bool truncated_ = false;
};

FunctionSummary PreciseAnalysis::Walk::Run() {
  ++workCounts.functionsWalked;
  CapstoneHandle& capstone = DetailCapstone();
  if (!capstone.ok) return {FunctionSummary::Unknown, 0, 0, true};
  while (!paths_.empty() && !truncated_) {
    Path path = paths_.back();
    paths_.pop_back();
    for (;;) {
      // Past a call that never returns, a path that leaves the code tells nothing either.
      const bool wasIncomplete = incomplete_;
      const bool walks = !truncated_ && Step(path);
      if (path.afterNoReturn) incomplete_ = wasIncomplete;
      if (!walks) break;
    }
  }
  FunctionSummary summary;
  summary.argBytesRead = RoundToSlots(argBytes_);
  summary.registerArgs = registerArgs_;
  summary.clobbers = clobbers_;
  summary.provisional = provisional_;
  summary.truncated = truncated_;
  if (!sure_.empty()) {
    const Effect effect = MostFrequent(sure_);
    summary.outcome = FunctionSummary::Returns;
    summary.espAfter = effect.esp;
    summary.stackBytes = effect.bytes;
    summary.ebpAfter = effect.ebp;
    summary.ebpOffset = effect.ebpOffset;
  } else if (!likely_.empty()) {
    summary.outcome = FunctionSummary::Returns;
    summary.stackBytes = MostFrequent(likely_);
  } else {
    summary.outcome = incomplete_ || truncated_ ? FunctionSummary::Unknown : FunctionSummary::NeverReturns;
    summary.stackBytes = summary.argBytesRead;
    // The return the compiler put after a call that never returns tells what this function pops.
    if (!sureAfterNoReturn_.empty()) {
      const Effect effect = MostFrequent(sureAfterNoReturn_);
      if (effect.esp == FunctionSummary::Pops && effect.bytes >= 0)
        summary.stackBytes = summary.compilerReturn = effect.bytes;
    } else if (!likelyAfterNoReturn_.empty()) {
      summary.compilerReturn = MostFrequent(likelyAfterNoReturn_);
    }
  }
  return summary;
}

bool PreciseAnalysis::Walk::Return(const Path& path, int32_t bytes, bool onTop) {
  const Value esp = path.Get(kEsp);
  if (!path.afterNoReturn) clobbers_ |= path.written & 0x07;
  // Below 0: the return address popped, arguments dropped, and pushed back.
  if ((esp.at != kUnknownOffset && esp.at <= 0) || onTop)
    SureReturn(path, Shifted(esp, 4 + int64_t{bytes}));
  else if (esp.at == kUnknownOffset && !path.afterNoReturn)  // symbolic too: what lies at EBP + 4 is not known
    likely_.push_back(bytes);
  else if (esp.at == kUnknownOffset && path.frameSinceNoReturn == 2)
    likelyAfterNoReturn_.push_back(bytes);
  else
    incomplete_ = true;  // a push/ret jump, not followed
  return false;
}

void PreciseAnalysis::Walk::SureReturn(const Path& path, const Value& after) {
  Effect effect;
  if (after.at != kUnknownOffset) {
    effect.bytes = -4 - after.at;
  } else if (after.symbol == kStackMinusEax) {
    effect.esp = FunctionSummary::LowersByEax;
    effect.bytes = -4 - after.value;
  } else if (after.symbol == kEntryEbp) {
    effect.esp = FunctionSummary::FromEbp;
    effect.bytes = after.value;
  } else {
    effect.esp = FunctionSummary::Lost;
  }
  if (effect.esp == FunctionSummary::FromEbp) {
    effect.ebp = FunctionSummary::Popped;
  } else if (path.at[kEbp] != kUnknownOffset) {
    effect.ebp = FunctionSummary::Frame;
    effect.ebpOffset = path.at[kEbp];
  }
  (path.afterNoReturn ? sureAfterNoReturn_ : sure_).push_back(effect);
}

void PreciseAnalysis::Walk::ApplyEffect(Path& path, const FunctionSummary& callee, const Value& entry) {
  const Value eax = path.Get(0), ebp = path.Get(kEbp);
  Value esp;
  switch (callee.espAfter) {
    case FunctionSummary::Pops:
      esp = Shifted(entry, 4 + int64_t{callee.stackBytes});
      break;
    case FunctionSummary::LowersByEax:
      // Only a known EAX moves ESP by a known amount; any other loses it.
      if (eax.symbol == kConstant)
        esp = Shifted(entry, 4 + int64_t{callee.stackBytes} - eax.value);
      else if (eax.symbol == kEntryEax && entry.at != kUnknownOffset)
        esp.symbol = kStackMinusEax, esp.value = entry.at - 4 - callee.stackBytes;
      break;
    case FunctionSummary::FromEbp:
      esp = Shifted(ebp, callee.stackBytes);
      break;
    case FunctionSummary::Lost:
      break;
  }
  path.Set(kEsp, esp);
  if (callee.ebpAfter == FunctionSummary::Frame)
    path.Set(kEbp, Shifted(entry, -int64_t{callee.ebpOffset}));
  else if (callee.ebpAfter == FunctionSummary::Popped)
    path.Forget(kEbp);
}

bool PreciseAnalysis::Walk::TailJump(const Path& path, const FunctionSummary& callee, bool onTop) {
  provisional_ |= callee.provisional;
  if (!path.afterNoReturn) registerArgs_ |= callee.registerArgs & ~path.written;
  if (!path.afterNoReturn) clobbers_ |= (path.written | callee.clobbers) & 0x07;
  switch (callee.outcome) {
    case FunctionSummary::Returns: {
      // The callee returns through the word on top of the stack: this function's return address.
      const Value esp = path.Get(kEsp);
      // With the stack as on entry, the arguments it reads are this function's (an import thunk's, say).
      if (esp.at == 0 && !path.afterNoReturn) argBytes_ = std::max(argBytes_, callee.argBytesRead);
      if ((esp.at != kUnknownOffset && esp.at <= 0) || onTop) {
        Path after = path;
        ApplyEffect(after, callee, esp);
        SureReturn(after, after.Get(kEsp));
      } else if (esp.at == kUnknownOffset && callee.espAfter == FunctionSummary::Pops && !path.afterNoReturn) {
        likely_.push_back(callee.stackBytes);
      } else if (esp.at == kUnknownOffset && callee.espAfter == FunctionSummary::Pops && path.frameSinceNoReturn == 2) {
        likelyAfterNoReturn_.push_back(callee.stackBytes);
      } else {
        incomplete_ = true;
      }
      return false;
    }
    case FunctionSummary::Unknown:
      incomplete_ = true;
      return false;
    case FunctionSummary::NeverReturns:
      // With the stack as on entry, the arguments it reads are this function's.
      if (path.esp() == 0) argBytes_ = std::max(argBytes_, callee.argBytesRead);
      return false;
  }
  return false;
}

void PreciseAnalysis::Walk::FollowTable(const Path& path, uint32_t tableRva, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t b[4];
    uint32_t address = 0;
    if (image_.Read(uint64_t{tableRva} + 4 * k, b, 4) != 4) break;
    std::memcpy(&address, b, 4);
    if (const std::optional<uint32_t> target = RvaOf(address)) {
      Path next = path;
      next.rva = *target;
      next.compared = next.bounded = next.tableTarget = X86_REG_INVALID;
      paths_.push_back(next);
    } else {
      incomplete_ = true;
    }
  }
}

bool PreciseAnalysis::Walk::ApplyCall(Path& path, const FunctionSummary& callee) {
  provisional_ |= callee.provisional;
  if (!path.afterNoReturn) {
    registerArgs_ |= callee.registerArgs & ~path.written;
    // ECX or EDX pushed as one of the callee's arguments.
    const int64_t span = std::max(
        callee.argBytesRead,
        callee.outcome == FunctionSummary::Returns && callee.espAfter == FunctionSummary::Pops ? callee.stackBytes : 0);
    for (uint8_t s = 0; s < path.saves && path.esp() != kUnknownOffset; ++s)
      if (path.savedAt[s] <= path.esp() && path.savedAt[s] > path.esp() - span && path.savedReg[s] < kNoRegister)
        registerArgs_ |= static_cast<uint8_t>((1u << path.savedReg[s]) & kRegisterArgs);
  }
  path.written |= callee.outcome == FunctionSummary::Returns ? callee.clobbers : 0x07;
  path.bounded = path.tableTarget = X86_REG_INVALID;  // the callee may change any scratch register
  path.returnAddressOnTop = false;
  switch (callee.outcome) {
    case FunctionSummary::NeverReturns:
      // The code the compiler put after the call, not knowing that it never
      // returns, is walked on with ESP unknown: a return it reaches with ESP
      // brought back from this function's frame is this function's.
      if (path.afterNoReturn) return false;
      path.afterNoReturn = true;
      path.afterNoReturnLeft = kAfterNoReturnSteps;
      path.Forget(kEsp);
      break;
    case FunctionSummary::Returns:
      ApplyEffect(path, callee, Shifted(path.Get(kEsp), -4));  // the call pushed the return address
      break;
    case FunctionSummary::Unknown:
      path.Forget(kEsp);
      break;
  }
  for (int reg : {0, 1, 2}) path.Forget(reg);
  return true;
}

void PreciseAnalysis::Walk::NoteRead(const Path& path, const X86Operand& op) {
  if (op.type != X86_OP_MEM || op.mem.index != X86_REG_INVALID) return;
  const int reg = Full(op.mem.base);
  if (reg < 0) return;
  const int32_t base = path.at[reg];
  if (base == kUnknownOffset || op.mem.disp > kMaxFrame || op.mem.disp < -kMaxFrame) return;
  // The return address lies at offset 0 from the entry's stack pointer; the arguments above it.
  const int64_t above = op.mem.disp - int64_t{base};
  if (above >= 4 && above < kMaxFrame)
    argBytes_ = std::max<int32_t>(argBytes_, static_cast<int32_t>(above - 4 + op.size));
}

Value PreciseAnalysis::Walk::ValueWritten(const Path& path, const X86Instruction& insn, int to,
                                          const X86Operand& source) {
  const int from = source.type == X86_OP_REG ? Full(source.reg) : -1;
  switch (insn.id) {
    case X86_INS_MOV:
      if (from >= 0) return OnStackWhenLost(path, from, path.Get(from));
      if (source.type == X86_OP_IMM) return {kUnknownOffset, kConstant, source.imm};
      if (path.IsReturnAddress(source)) return {kUnknownOffset, kReturnAddress, 0};
      return {};
    case X86_INS_LEA:
      if (source.mem.index != X86_REG_INVALID || Full(source.mem.base) < 0) return {};
      return OnStackWhenLost(path, Full(source.mem.base), Shifted(path.Get(Full(source.mem.base)), source.mem.disp));
    case X86_INS_ADD:
    case X86_INS_SUB: {
      const int64_t sign = insn.id == X86_INS_SUB ? -1 : 1;
      if (source.type == X86_OP_IMM) return Shifted(path.Get(to), sign * source.imm);
      if (from < 0) return {};
      if (path.symbol[from] == kConstant) return Shifted(path.Get(to), sign * path.symbolValue[from]);
      // A stack address minus the entry's EAX: how a stack probe finds the new top.
      if (insn.id == X86_INS_SUB && path.symbol[from] == kEntryEax && path.at[to] != kUnknownOffset)
        return {kUnknownOffset, kStackMinusEax, path.at[to]};
      return {};
    }
    case X86_INS_XOR:
      if (from == to) return {kUnknownOffset, kConstant, 0};
      return {};
    default:
      return {};
  }
}

std::optional<FunctionSummary> PreciseAnalysis::Walk::CallThrough(uint32_t slotRva) {
  if (std::optional<FunctionSummary> imported = analysis_.AnalyseImport(module_, slotRva, depth_ + 1)) return imported;
  if (image_.IsExecutable(slotRva)) return std::nullopt;
  uint8_t b[4];
  uint32_t address = 0;
  if (image_.Read(slotRva, b, 4) != 4) return std::nullopt;
  std::memcpy(&address, b, 4);
  const std::optional<uint32_t> target = RvaOf(address);
  if (!target) return std::nullopt;
  return analysis_.Analyse(module_, *target, depth_ + 1);
}

void PreciseAnalysis::Walk::ForgetWrites(Path& path, const X86Instruction& insn) {
  for (int family = 0; family < 8; ++family)
    if (insn.writes & (1u << family)) path.Forget(family);
}

bool PreciseAnalysis::Walk::Step(Path& path) {
  if (left_ <= 0 || analysis_.listingLeft_ <= 0) {
    truncated_ = true;
    provisional_ |= analysis_.listingLeft_ <= 0;
    return false;
  }
  ++workCounts.instructionsWalked;
  // One state per address and stack offset; a loop that keeps pushing goes on with the offset unknown.
  // Paths past a call that never returns have their own states: they do not stop the others.
  SeenAt& seen = seen_[path.rva | (path.afterNoReturn ? uint64_t{1} << 40 : 0)];
  if (path.esp() != kUnknownOffset) {
    if (std::find(seen.offsets, seen.offsets + seen.count, path.esp()) != seen.offsets + seen.count) return false;
    if (seen.count < kMaxOffsetsPerAddress)
      seen.offsets[seen.count++] = path.esp();
    else
      path.esp() = kUnknownOffset;
  }
  if (path.esp() == kUnknownOffset) {
    if (seen.withUnknownOffset) return false;
    seen.withUnknownOffset = true;
  }

  --left_;
  --analysis_.listingLeft_;
  // A copy: the walks of callees below may reuse the table's slot.
  const X86Instruction insn = analysis_.decodes_->Get(module_, image_, path.rva, analysis_.decoded_);
  // Past a call that never returns only a short epilogue is looked for: no branch, a few instructions.
  if (path.afterNoReturn && (path.afterNoReturnLeft-- == 0 || insn.conditionalJump)) return false;
  if (insn.id == X86_INS_INVALID) {
    incomplete_ = true;
    return false;
  }
  const X86Instruction& x86 = insn;
  const uint32_t next = path.rva + insn.size;
  const x86_reg compared = path.compared;
  const uint32_t comparedWith = path.comparedWith;
  path.compared = X86_REG_INVALID;
  // Whatever moves ESP or writes the top word puts another word there.
  const bool returnAddressOnTop = path.returnAddressOnTop;
  if ((insn.writes & (1u << kEsp)) ||
      (x86.opCount >= 1 && (x86.op[0].access & CS_AC_WRITE) && x86.op[0].type == X86_OP_MEM &&
       ((x86.op[0].mem.base == X86_REG_ESP && x86.op[0].mem.disp == 0) ||
        (path.esp() != kUnknownOffset && path.SlotOf(x86.op[0]) == path.esp()))))
    path.returnAddressOnTop = false;

  if (insn.id != X86_INS_LEA && !path.afterNoReturn)
    for (uint8_t k = 0; k < std::min<uint8_t>(insn.opCount, 2); ++k) NoteRead(path, insn.op[k]);
  if (!path.afterNoReturn) {
    uint8_t reads = insn.reads;
    // Pushing a register saves it or makes room (its word counts when read
    // back or passed to a call, below); `xor reg, reg` reads nothing.
    if (insn.id == X86_INS_PUSH && x86.op[0].type == X86_OP_REG) reads = 0;
    if ((insn.id == X86_INS_XOR || insn.id == X86_INS_SUB) && x86.opCount == 2 && x86.op[0].type == X86_OP_REG &&
        x86.op[1].type == X86_OP_REG && x86.op[0].reg == x86.op[1].reg)
      reads = 0;
    // A register stored anywhere but this function's own frame is being saved (into a context record, say).
    if (insn.id == X86_INS_MOV && x86.op[0].type == X86_OP_MEM && x86.op[1].type == X86_OP_REG &&
        Full(x86.op[1].reg) >= 0) {
      const int32_t slot = path.SlotOf(x86.op[0]);
      const int base = Full(x86.op[0].mem.base);
      const bool ownStack =
          base == kEsp || (base >= 0 && path.symbol[base] == kOnStack) || (slot != kUnknownOffset && slot > 0);
      if (!ownStack) reads &= static_cast<uint8_t>(~(1u << Full(x86.op[1].reg)));
    }
    registerArgs_ |= reads & ~path.written & kRegisterArgs;
    const uint8_t restored = path.Restores(insn);
    for (uint8_t k = 0; k < std::min<uint8_t>(insn.opCount, 2) && path.saves > 0; ++k) {
      const X86Operand& op = x86.op[k];
      if (op.type != X86_OP_MEM || insn.id == X86_INS_LEA) continue;
      const int32_t slot = path.SlotOf(op);
      if (slot == kUnknownOffset) continue;
      for (uint8_t s = 0; s < path.saves; ++s) {
        if (path.savedAt[s] != slot) continue;
        if (op.access & CS_AC_WRITE)
          path.savedReg[s] = kNoRegister;  // a local now, no longer the register's word
        else if (!restored)
          registerArgs_ |= static_cast<uint8_t>((1u << path.savedReg[s]) & kRegisterArgs);
      }
    }
    if (insn.id == X86_INS_PUSH && x86.op[0].type == X86_OP_REG && Full(x86.op[0].reg) >= 0 &&
        Full(x86.op[0].reg) <= 2 && !(path.written & (1u << Full(x86.op[0].reg))) && path.esp() != kUnknownOffset &&
        path.saves < Path::kSaves) {
      path.savedAt[path.saves] = OffsetPlus(path.esp(), 4);  // where the push puts it
      path.savedReg[path.saves++] = static_cast<uint8_t>(Full(x86.op[0].reg));
    }
    path.written = static_cast<uint8_t>((path.written | insn.writes) & ~restored);
  }
  if (path.afterNoReturn && path.frameSinceNoReturn == 0) {
    const bool fromFrame = insn.id == X86_INS_LEAVE ||
                           ((insn.id == X86_INS_MOV || insn.id == X86_INS_LEA) && x86.op[0].type == X86_OP_REG &&
                            x86.op[0].reg == X86_REG_ESP &&
                            (x86.op[1].type == X86_OP_REG ? x86.op[1].reg : x86.op[1].mem.base) == X86_REG_EBP);
    if (fromFrame)
      path.frameSinceNoReturn = 2;
    else if (insn.writes & (1u << kEbp))
      path.frameSinceNoReturn = 1;
  }
  bool stackDone = false;  // the instruction's effect on ESP and EBP is taken care of

  switch (insn.id) {
    case X86_INS_RET:
      return Return(path, x86.opCount > 0 ? static_cast<int32_t>(x86.op[0].imm & 0xFFFF) : 0, returnAddressOnTop);
    case X86_INS_RETF:
    case X86_INS_IRET:
    case X86_INS_IRETD:
      incomplete_ = true;
      return false;
    case X86_INS_INT3:
    case X86_INS_UD2:
    case X86_INS_HLT:
      return false;  // no return along this path
    case X86_INS_INT:
      if (x86.opCount > 0 && x86.op[0].imm == 0x29) return false;  // fail fast: never returns
      break;
    // Instructions no compiler emits in 32-bit user-mode code: the walk has
    // left the code (data, or the middle of other instructions). Such a path
    // tells nothing, and ends before garbage multiplies it.
    case X86_INS_AAA:
    case X86_INS_AAD:
    case X86_INS_AAM:
    case X86_INS_AAS:
    case X86_INS_DAA:
    case X86_INS_DAS:
    case X86_INS_ARPL:
    case X86_INS_BOUND:
    case X86_INS_INTO:
    case X86_INS_INT1:
    case X86_INS_SALC:
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
    case X86_INS_CLI:
    case X86_INS_STI:
    case X86_INS_LDS:
    case X86_INS_LES:
    case X86_INS_LJMP:
      incomplete_ = true;
      return false;
    case X86_INS_JMP: {
      const X86Operand& op = x86.op[0];
      if (op.type == X86_OP_IMM) {
        const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
        if (!target) {
          incomplete_ = true;
          return false;
        }
        // A tail jump, with the stack as on entry, to a function already
        // analysed: its answer is this path's, without walking it again.
        if (path.esp() == 0) {
          if (const FunctionSummary* known = analysis_.Known(module_, *target))
            return TailJump(path, *known, returnAddressOnTop);
        }
        path.rva = *target;
        return true;
      }
      const int viaRegister = op.type == X86_OP_REG ? Full(op.reg) : -1;
      if (IsAbsolute(op) || (viaRegister >= 0 && path.importSlot[viaRegister] != 0)) {
        // A tail jump through an import slot: the imported function returns for this one.
        const uint32_t slot =
            viaRegister >= 0 ? path.importSlot[viaRegister] : static_cast<uint32_t>(op.mem.disp) - image_.ImageBase();
        const std::optional<FunctionSummary> callee = analysis_.AnalyseImport(module_, slot, depth_ + 1);
        if (!callee || (path.esp() != 0 && path.esp() != kUnknownOffset)) {
          incomplete_ = true;
          return false;
        }
        return TailJump(path, *callee, returnAddressOnTop);
      }
      if (IsTableRead(op) && op.mem.index == path.bounded) {
        FollowTable(path, static_cast<uint32_t>(op.mem.disp) - image_.ImageBase(), path.boundCount);
        return false;
      }
      if (op.type == X86_OP_REG && op.reg == path.tableTarget) {
        FollowTable(path, path.tableRva, path.tableCount);
        return false;
      }
      incomplete_ = true;  // a jump through a register or memory not followed
      return false;
    }
    case X86_INS_CALL: {
      const X86Operand& op = x86.op[0];
      std::optional<FunctionSummary> callee;
      if (op.type == X86_OP_IMM) {
        const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm));
        if (target && *target == next) {  // call $+5: pushes its own address
          path.Set(kEsp, Shifted(path.Get(kEsp), -4));
          path.returnAddressOnTop = false;
          path.rva = next;
          return true;
        }
        if (target) callee = analysis_.Analyse(module_, *target, depth_ + 1);
      } else if (IsAbsolute(op)) {
        callee = CallThrough(static_cast<uint32_t>(op.mem.disp) - image_.ImageBase());
      } else if (const int reg = op.type == X86_OP_REG ? Full(op.reg) : -1; reg >= 0 && path.importSlot[reg] != 0) {
        callee = CallThrough(path.importSlot[reg]);
      }
      path.rva = next;
      return ApplyCall(path, callee.value_or(FunctionSummary{}));
    }
    case X86_INS_LCALL:
      path.Forget(kEsp);
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_PUSH:
      path.Set(kEsp, Shifted(path.Get(kEsp), x86.op[0].size == 2 ? -2 : -4));
      path.returnAddressOnTop = path.IsReturnAddress(x86.op[0]);
      stackDone = true;
      break;
    case X86_INS_POP: {
      // The word at the entry's ESP is the return address.
      const bool returnAddress = x86.op[0].size == 4 && path.esp() == 0;
      path.Set(kEsp, Shifted(path.Get(kEsp), x86.op[0].size == 2 ? 2 : 4));
      path.returnAddressOnTop = false;
      const int reg = x86.op[0].type == X86_OP_REG ? RegisterFamily(x86.op[0].reg) : -1;
      if (reg >= 0) path.Forget(reg);  // pop esp included
      if (reg >= 0 && reg != kEsp && returnAddress) path.symbol[reg] = kReturnAddress;
      stackDone = true;
      break;
    }
    case X86_INS_PUSHAL:
      path.Set(kEsp, Shifted(path.Get(kEsp), -32));
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_POPAL: {
      const Value esp = Shifted(path.Get(kEsp), 32);
      for (int reg = 0; reg < 8; ++reg) path.Forget(reg);
      path.Set(kEsp, esp);
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    }
    case X86_INS_PUSHFD:
    case X86_INS_PUSHF:
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.id == X86_INS_PUSHF ? -2 : -4));
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_POPFD:
    case X86_INS_POPF:
      path.Set(kEsp, Shifted(path.Get(kEsp), insn.id == X86_INS_POPF ? 2 : 4));
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_ENTER:
      path.Set(kEsp, Shifted(path.Get(kEsp), -4));
      path.Set(kEbp, path.Get(kEsp));
      path.Set(kEsp, Shifted(path.Get(kEsp), -int64_t{x86.op[0].imm & 0xFFFF}));
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_LEAVE:
      path.Set(kEsp, Shifted(path.Get(kEbp), 4));
      path.Forget(kEbp);
      path.returnAddressOnTop = false;
      stackDone = true;
      break;
    case X86_INS_CMP:
      if (x86.opCount == 2 && x86.op[0].type == X86_OP_REG && x86.op[1].type == X86_OP_IMM) {
        path.compared = static_cast<x86_reg>(x86.op[0].reg);
        path.comparedWith = static_cast<uint32_t>(x86.op[1].imm);
      }
      break;
    default:
      break;
  }

  if (insn.conditionalJump) {
    const X86Operand& op = x86.op[0];
    if (op.type == X86_OP_IMM) {
      if (const std::optional<uint32_t> target = RvaOf(static_cast<uint64_t>(op.imm))) {
        Path taken = path;
        taken.rva = *target;
        paths_.push_back(taken);
      } else {
        incomplete_ = true;
      }
    }
    // Falling through `cmp reg, imm / ja` (or jae) bounds the register: a jump table's index check.
    if (compared != X86_REG_INVALID && (insn.id == X86_INS_JA || insn.id == X86_INS_JAE)) {
      const uint64_t count = uint64_t{comparedWith} + (insn.id == X86_INS_JA ? 1 : 0);
      if (count > 0 && count <= kMaxTableEntries) {
        path.bounded = compared;
        path.boundCount = static_cast<uint32_t>(count);
      }
    }
    path.rva = next;
    return true;
  }

  // Writes to registers: a stack address moved, or moved by a constant, stays
  // known; any other value written is not one.
  if (x86.opCount >= 1 && x86.op[0].type == X86_OP_REG && (x86.op[0].access & CS_AC_WRITE) && !stackDone) {
    const x86_reg reg = static_cast<x86_reg>(x86.op[0].reg);
    const int to = Full(reg);
    const X86Operand* source = x86.opCount >= 2 ? &x86.op[1] : nullptr;
    const Value value = to >= 0 && source != nullptr ? ValueWritten(path, insn, to, *source) : Value{};
    if (insn.id == X86_INS_MOV && source && IsTableRead(*source) && source->mem.index == path.bounded) {
      // mov reg, [index*4 + table] after the index check: `jmp reg` takes one of the table's entries.
      path.tableTarget = reg;
      path.tableRva = static_cast<uint32_t>(source->mem.disp) - image_.ImageBase();
      path.tableCount = path.boundCount;
    } else if (reg == path.tableTarget) {
      path.tableTarget = X86_REG_INVALID;
    }
    uint32_t importSlot = 0;
    if (insn.id == X86_INS_MOV && to >= 0 && source && IsAbsolute(*source))
      importSlot = static_cast<uint32_t>(source->mem.disp) - image_.ImageBase();
    else if (insn.id == X86_INS_MOV && to >= 0 && source && source->type == X86_OP_REG && Full(source->reg) >= 0)
      importSlot = path.importSlot[Full(source->reg)];
    // Everything else written, explicitly or not, holds no known stack address.
    ForgetWrites(path, insn);
    if (const int family = RegisterFamily(reg); family >= 0) {
      path.Set(family, family == to ? value : Value{});
      path.importSlot[family] = importSlot;
    }
  } else if (!stackDone) {
    ForgetWrites(path, insn);
  }
  path.rva = next;
  return true;
}

struct PreciseAnalysis::Summaries : FlatMap<FunctionSummary> {};

PreciseAnalysis::SeenStates& PreciseAnalysis::SeenAtDepth(int depth) {
  while (seenByDepth_.size() <= static_cast<size_t>(depth)) seenByDepth_.push_back(std::make_unique<SeenStates>());
  SeenStates& seen = *seenByDepth_[static_cast<size_t>(depth)];
  seen.Clear();
  return seen;
}

PreciseAnalysis::PreciseAnalysis(std::vector<std::string> systemFolders, PreciseLimits limits)
    : systemFolders_(std::move(systemFolders)),
      limits_(limits),
      summaries_(std::make_unique<Summaries>()),
      decodes_(std::make_unique<Decodes>()) {}

PreciseAnalysis::~PreciseAnalysis() = default;

const ModuleImage& PreciseAnalysis::Image(ModuleId id) const { return *modules_[static_cast<size_t>(id)]->image; }

bool PreciseAnalysis::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listingLeft_ = limits_.listingInstructions;
  const std::string folder = FolderOf(std::string(path));
  folders_.clear();
  folders_.push_back(folder);
  for (const std::string& f : systemFolders_)
    if (!f.empty()) folders_.push_back(f);
  namedThisListing_.clear();
  // DLLs found stay loaded, with what was learnt of them; a DLL that was
  // missing is looked for again, since it may have been put there since.
  std::erase_if(byPath_, [](const auto& entry) { return entry.second < 0; });
  listed_ = -1;
  std::unique_ptr<ModuleImage> image = ModuleImage::Load(std::move(file));
  if (image == nullptr) return false;
  // The listed file is laid out anew each time (it may have changed since);
  // it also answers for its own name in its folder from now on.
  modules_.push_back(std::make_unique<Module>());
  modules_.back()->image = std::move(image);
  listed_ = static_cast<ModuleId>(modules_.size() - 1);
  std::string name(path.substr(std::min(path.size(), path.find_last_of("\\/") + 1)));
  byPath_[folder + "/" + LowerAscii(name)] = listed_;
  return true;
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName));
}

PreciseAnswer PreciseAnalysis::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).FindExport(exportName, nameIndex));
}

std::optional<uint32_t> PreciseAnalysis::FirstEntryNamed(std::string_view exportName, uint32_t nameIndex) const {
  if (listed_ < 0) return std::nullopt;
  return Image(listed_).FirstEntryNamed(exportName, nameIndex);
}

PreciseAnswer PreciseAnalysis::AnswerForEntry(uint32_t entry) {
  if (listed_ < 0) return {};
  return AnswerFor(listed_, Image(listed_).TargetOfNameIndex(entry));
}

uint64_t PreciseAnalysis::NameEntries() const { return listed_ < 0 ? 0 : Image(listed_).NameEntries(); }

std::string_view PreciseAnalysis::NameOfEntry(uint32_t entry) const {
  return listed_ < 0 ? std::string_view{} : Image(listed_).NameOfEntry(entry);
}

bool PreciseAnalysis::EntryIsCode(uint32_t entry) const {
  if (listed_ < 0) return false;
  const ExportTarget target = Image(listed_).TargetOfNameIndex(entry);
  return target.kind == ExportTarget::Code && Image(listed_).IsExecutable(target.rva);
}

PreciseAnswer PreciseAnalysis::AnswerFor(ModuleId module, ExportTarget target) {
  if (target.kind == ExportTarget::None) return {};  // hostile tables name millions of these
  PreciseAnswer answer;
  if (target.kind == ExportTarget::Forwarder) {
    answer.kind = PreciseAnswer::Forwarder;
    answer.forwarder = target.forwarder;
  }
  const auto code = Resolve(module, std::move(target));
  if (!code) {
    answer.targetFound = false;
    return answer;
  }
  if (!Image(code->first).IsExecutable(code->second.rva)) {
    if (answer.kind != PreciseAnswer::Forwarder) answer.kind = PreciseAnswer::Data;
    return answer;
  }
  const FunctionSummary summary = Analyse(code->first, code->second.rva, 0);
  // A return that leaves the stack other than popped (a runtime helper's) tells no count.
  const bool pops = summary.outcome != FunctionSummary::Returns ||
                    (summary.espAfter == FunctionSummary::Pops && summary.stackBytes >= 0);
  if (answer.kind != PreciseAnswer::Forwarder)
    answer.kind = summary.outcome == FunctionSummary::Unknown || !pops ? PreciseAnswer::Unknown : PreciseAnswer::Code;
  answer.stackBytes = pops ? summary.stackBytes : 0;
  answer.returns = summary.outcome != FunctionSummary::NeverReturns;
  answer.targetSure = summary.outcome == FunctionSummary::Returns && pops;
  if (summary.outcome != FunctionSummary::Returns) answer.compilerReturn = summary.compilerReturn;
  if (summary.outcome != FunctionSummary::Unknown && pops) {
    if ((summary.registerArgs & kRegisterArgs) == kRegisterArgs)
      answer.convention = PreciseAnswer::Fastcall;
    else if (summary.registerArgs & (1u << 1))
      answer.convention = PreciseAnswer::Thiscall;
    else
      answer.convention = answer.stackBytes > 0 ? PreciseAnswer::Stdcall : PreciseAnswer::Cdecl;
  }
  // No return instruction pops more than 0xFFFF bytes: code that reads that
  // far above its return address tells nothing of its arguments.
  if (answer.stackBytes > 0xFFFF) {
    answer.stackBytes = 0;
    if (answer.kind == PreciseAnswer::Code) answer.kind = PreciseAnswer::Unknown;
  }
  return answer;
}

std::optional<std::pair<PreciseAnalysis::ModuleId, ExportTarget>> PreciseAnalysis::Resolve(ModuleId module,
                                                                                           ExportTarget target) {
  std::set<std::pair<ModuleId, std::string>> visited;
  for (int hop = 0; target.kind == ExportTarget::Forwarder; ++hop) {
    if (hop >= kMaxForwardHops || !visited.emplace(module, target.forwarder).second) return std::nullopt;
    const std::optional<Forwarded> forwarded = ReadForwarder(target.forwarder);
    if (!forwarded) return std::nullopt;
    module = ModuleNamed(forwarded->module);
    if (module < 0) return std::nullopt;
    target = Image(module).FindForwarded(*forwarded);
  }
  if (target.kind != ExportTarget::Code) return std::nullopt;
  return std::make_pair(module, std::move(target));
}

const FunctionSummary* PreciseAnalysis::Known(ModuleId module, uint32_t rva) const {
  return summaries_->Find(uint64_t(static_cast<uint32_t>(module)) << 32 | rva);
}

FunctionSummary PreciseAnalysis::Analyse(ModuleId module, uint32_t rva, int depth) {
  const uint64_t key = uint64_t(static_cast<uint32_t>(module)) << 32 | rva;
  const bool asExport = depth == 0;
  if (const FunctionSummary* known = summaries_->Find(key)) {
    // A callee's walk cut by its smaller budget is walked again when asked for as an export.
    if (!(asExport && known->truncated && !known->asExport)) return *known;
  }
  if (depth > limits_.maxDepth) return {};
  // A call back into a function being walked (recursion): taken to return, popping an unknown amount.
  if (!inProgress_.insert(key).second) return {};
  FunctionSummary summary =
      Walk(*this, module, rva, depth, asExport ? limits_.exportInstructions : limits_.calleeInstructions).Run();
  summary.asExport = asExport;
  inProgress_.erase(key);
  if (!summary.provisional) (*summaries_)[key] = summary;
  return summary;
}

std::optional<FunctionSummary> PreciseAnalysis::AnalyseImport(ModuleId module, uint32_t slotRva, int depth) {
  Module& m = *modules_[static_cast<size_t>(module)];
  auto slot = m.slots.find(slotRva);
  if (slot == m.slots.end()) {
    if (m.imports == nullptr) m.imports = std::make_unique<ImportTable>(*m.image);
    slot = m.slots.emplace(slotRva, m.imports->SlotAt(slotRva)).first;
  }
  if (!slot->second) return std::nullopt;
  const ImportedFunction& function = *slot->second;
  const ModuleId target = ModuleNamed(function.module);
  if (target < 0) return FunctionSummary{};
  const ExportTarget exported = function.name.empty() ? Image(target).FindExportByOrdinal(function.ordinal)
                                                      : Image(target).FindExport(function.name);
  const auto code = Resolve(target, exported);
  if (!code || !Image(code->first).IsExecutable(code->second.rva)) return FunctionSummary{};
  return Analyse(code->first, code->second.rva, depth);
}

PreciseAnalysis::ModuleId PreciseAnalysis::ModuleNamed(std::string_view moduleName) {
  const std::string fileName = ModuleFileName(moduleName);
  const std::string key = LowerAscii(fileName);
  if (auto it = namedThisListing_.find(key); it != namedThisListing_.end()) return it->second;
  ModuleId id = FindInFolders(fileName);
  if (id < 0 && IsApiSetName(fileName)) {
    if (!apiSetsLoaded_) {
      apiSetsLoaded_ = true;
      const ModuleId schema = FindInFolders("apisetschema.dll");
      apiSets_ = std::make_unique<ApiSetSchema>(schema < 0 ? nullptr : &Image(schema));
    }
    const std::string host = apiSets_->HostOf(fileName);
    if (!host.empty() && !IsApiSetName(host)) id = FindInFolders(host);
  }
  namedThisListing_[key] = id;
  return id;
}

PreciseAnalysis::ModuleId PreciseAnalysis::FindInFolders(const std::string& fileName) {
  const std::string lower = LowerAscii(fileName);
  for (const std::string& folder : folders_) {
    const std::string key = folder + "/" + lower;
    auto it = byPath_.find(key);
    if (it == byPath_.end()) {
      ModuleId id = -1;
      if (std::unique_ptr<ModuleImage> image = ModuleImage::Load(FolderModuleFinder({folder})(fileName))) {
        modules_.push_back(std::make_unique<Module>());
        modules_.back()->image = std::move(image);
        id = static_cast<ModuleId>(modules_.size() - 1);
      }
      it = byPath_.emplace(key, id).first;
    }
    if (it->second >= 0) return it->second;
  }
  return -1;
}

namespace {

// What the export's name says, put before what its code says. A decorated
// name (`Name@N`, `_Name@N`, `@Name@N`) or a C++ name fixes the convention and
// the parameters, so its usual reading stands, unless the code returns
// popping one of the other counts the same name also fits (a hidden result
// pointer, a static member that pops nothing): then the code's count. Data
// stays data and a forwarder keeps its target's answer (its own name's reading when
// the target is not found or does not surely return).
PreciseAnswer WithNameRule(const std::optional<NameStackBytes>& reading, PreciseAnswer fromCode) {
  if (!reading || reading->bytes > 0xFFFF) return fromCode;  // no return instruction pops more
  if (fromCode.kind == PreciseAnswer::Forwarder && (!fromCode.targetFound || !fromCode.targetSure)) {
    fromCode.stackBytes = reading->bytes;
    return fromCode;
  }
  if (fromCode.kind != PreciseAnswer::Code && fromCode.kind != PreciseAnswer::Unknown) return fromCode;
  const bool codeIsSure = fromCode.kind == PreciseAnswer::Code && fromCode.returns;
  const auto& others = reading->alternatives;
  if (codeIsSure && std::find(others.begin(), others.end(), fromCode.stackBytes) != others.end()) return fromCode;
  PreciseAnswer answer;
  answer.kind = PreciseAnswer::Code;
  answer.stackBytes = reading->bytes;
  answer.convention = fromCode.convention;
  return answer;
}

}  // namespace

PreciseArgEstimator::PreciseArgEstimator(std::vector<std::string> systemFolders, PreciseLimits limits)
    : analysis_(std::move(systemFolders), limits) {}

void PreciseArgEstimator::BeginListing(std::shared_ptr<const FileMap> file, std::string_view path) {
  listedIsI386_ = analysis_.BeginListing(std::move(file), path);
  byFirstEntry_.clear();
  cdecl_.reset();
  classBytes_.reset();
}

int32_t PreciseArgEstimator::EstimateStackArgs(std::string_view, std::string_view exportName, uint32_t nameIndex) {
  if (!listedIsI386_) return 0;
  // Every row of one name leads through the same first entry to the same answer.
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  // A name the bounded lookup cannot place (only hostile tables have such
  // rows) gets 0, as in the quick estimate: parsing each of millions of them
  // as a decorated name took 0.2 s of a 2 s listing.
  if (!entry) return 0;
  if (*entry == nameIndex || *entry >= kMaxResolvedNames) return AnswerForEntry(exportName, *entry).stackBytes / 4;
  if (byFirstEntry_.empty()) byFirstEntry_.assign(kMaxResolvedNames, kUnknown);
  int32_t& slots = byFirstEntry_[*entry];
  if (slots == kUnknown) slots = AnswerForEntry(exportName, *entry).stackBytes / 4;
  return slots;
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName, uint32_t nameIndex) {
  if (!listedIsI386_) return {};
  const std::optional<uint32_t> entry = analysis_.FirstEntryNamed(exportName, nameIndex);
  if (!entry) return WithRules(exportName, Reading(exportName), {});
  return AnswerForEntry(exportName, *entry);
}

PreciseAnswer PreciseArgEstimator::AnswerForEntry(std::string_view exportName, uint32_t entry) {
  ++workCounts.answersMade;
  // A name whose reading leaves no other count needs no walk of its code,
  // which could not change the answer, only to know that it leads to code
  // (Wine's i386 folder, whose C++ runtimes export thousands of such names:
  // 2.8-2.9 s of analysis before, 2.5-2.7 s after; the same answers).
  const std::optional<NameStackBytes> reading = Reading(exportName);
  if (reading && reading->alternatives.empty() && reading->bytes <= 0xFFFF && analysis_.EntryIsCode(entry)) {
    PreciseAnswer answer;
    answer.kind = PreciseAnswer::Code;
    answer.stackBytes = reading->bytes;
    return WithRules(exportName, reading, answer);
  }
  return WithRules(exportName, reading, analysis_.AnswerForEntry(entry));
}

PreciseAnswer PreciseArgEstimator::WithRules(std::string_view exportName, const std::optional<NameStackBytes>& reading,
                                             PreciseAnswer fromCode) {
  PreciseAnswer answer = WithNameRule(reading, std::move(fromCode));
  if (!reading && answer.kind == PreciseAnswer::Code && !answer.returns && ReturningExportsAreCdecl()) {
    answer.stackBytes = std::max(answer.compilerReturn, 0);
    answer.convention = PreciseAnswer::Cdecl;
  }
  if (answer.kind == PreciseAnswer::Code && HasCallDecoration(exportName))
    answer.convention = exportName.starts_with('@') ? PreciseAnswer::Fastcall : PreciseAnswer::Stdcall;
  return answer;
}

std::string_view ConventionName(PreciseAnswer::Convention convention) {
  switch (convention) {
    case PreciseAnswer::Cdecl:
      return "cdecl";
    case PreciseAnswer::Stdcall:
      return "stdcall";
    case PreciseAnswer::Fastcall:
      return "fastcall";
    case PreciseAnswer::Thiscall:
      return "thiscall";
    case PreciseAnswer::NotTold:
      break;
  }
  return "";
}

bool PreciseArgEstimator::ReturningExportsAreCdecl() {
  if (cdecl_) return *cdecl_;
  constexpr uint32_t kNamesLooked = 1024, kEnough = 64, kFewest = 16;
  uint32_t returning = 0, popNothing = 0;
  const uint64_t names = std::min<uint64_t>(analysis_.NameEntries(), kNamesLooked);
  for (uint32_t entry = 0; entry < names && returning < kEnough; ++entry) {
    if (ReadNameStackBytes(analysis_.NameOfEntry(entry))) continue;
    const PreciseAnswer answer = analysis_.AnswerForEntry(entry);
    if (answer.kind != PreciseAnswer::Code || !answer.returns) continue;
    ++returning;
    popNothing += answer.stackBytes == 0;
  }
  cdecl_ = returning >= kFewest && popNothing * 10 >= returning * 9;
  return *cdecl_;
}

PreciseAnswer PreciseArgEstimator::Answer(std::string_view exportName) {
  if (!listedIsI386_) return {};
  return WithRules(exportName, Reading(exportName), analysis_.Answer(exportName));
}

std::optional<NameStackBytes> PreciseArgEstimator::Reading(std::string_view exportName) {
  std::optional<NameStackBytes> reading = ReadNameStackBytes(exportName);
  if (reading || !exportName.starts_with('?')) return reading;
  const std::optional<std::vector<std::string>> classes = MsvcClassesByValue(exportName);
  if (!classes || classes->empty()) return std::nullopt;
  const std::unordered_map<std::string, int32_t>& learnt = LearntClassBytes();
  std::vector<int32_t> classBytes;
  for (const std::string& name : *classes) {
    const auto it = learnt.find(name);
    if (it == learnt.end() || it->second <= 0) return std::nullopt;
    classBytes.push_back(it->second);
  }
  return ReadNameStackBytes(exportName, classBytes);
}

const std::unordered_map<std::string, int32_t>& PreciseArgEstimator::LearntClassBytes() {
  if (classBytes_) return *classBytes_;
  classBytes_.emplace();
  std::unordered_map<std::string, int32_t>& learnt = *classBytes_;
  // The exports that can teach: a C++ name passing classes by value, and code
  // that surely returns.
  struct Teacher {
    std::string_view name;
    std::vector<std::string> classes;
    int32_t popped = 0;
  };
  std::vector<Teacher> teachers;
  constexpr uint32_t kNamesLooked = 16384;
  const uint64_t names = std::min<uint64_t>(analysis_.NameEntries(), kNamesLooked);
  for (uint32_t entry = 0; entry < names; ++entry) {
    const std::string_view name = analysis_.NameOfEntry(entry);
    if (!name.starts_with('?') || ReadNameStackBytes(name)) continue;
    std::optional<std::vector<std::string>> classes = MsvcClassesByValue(name);
    if (!classes || classes->empty()) continue;
    const PreciseAnswer answer = analysis_.AnswerForEntry(entry);
    const bool sure = (answer.kind == PreciseAnswer::Code && answer.returns) ||
                      (answer.kind == PreciseAnswer::Forwarder && answer.targetFound && answer.targetSure);
    if (sure) teachers.push_back({name, std::move(*classes), answer.stackBytes});
  }
  // A teacher all of whose classes but one are known shows that one; what one
  // round learns lets the next read names that pass two classes.
  for (bool learning = true; learning;) {
    learning = false;
    for (const Teacher& teacher : teachers) {
      const std::string* unknown = nullptr;
      int32_t times = 0;
      std::vector<int32_t> classBytes;
      for (const std::string& name : teacher.classes) {
        const auto it = learnt.find(name);
        if (it != learnt.end() && it->second < 0) break;  // one the exports disagree on
        if (it == learnt.end() && unknown != nullptr && *unknown != name) break;
        if (it == learnt.end()) unknown = &name, ++times;
        classBytes.push_back(it == learnt.end() ? 4 : it->second);
      }
      if (classBytes.size() != teacher.classes.size()) continue;
      if (unknown == nullptr) {
        // All known: a teacher of one class that pops otherwise contradicts it.
        const std::string& only = teacher.classes.front();
        const bool oneClass = std::all_of(teacher.classes.begin(), teacher.classes.end(),
                                          [&](const std::string& name) { return name == only; });
        const std::optional<NameStackBytes> reading = ReadNameStackBytes(teacher.name, classBytes);
        if (oneClass && (!reading || reading->bytes != teacher.popped)) learnt[only] = -1;
        continue;
      }
      // The rest of the name, read with the unknown class taking one slot each time.
      const std::optional<NameStackBytes> oneSlot = ReadNameStackBytes(teacher.name, classBytes);
      if (!oneSlot || !oneSlot->alternatives.empty()) continue;
      const int32_t shown = teacher.popped - (oneSlot->bytes - 4 * times);
      if (shown <= 0 || shown % (4 * times) != 0) continue;
      const auto [it, added] = learnt.emplace(*unknown, shown / times);
      if (!added && it->second != shown / times) it->second = -1;
      learning = learning || added;
    }
  }
  return learnt;
}

}  // namespace kestrivo
