// The precise analysis on hand-built code, one rule per case: how the stack
// pointer is followed, how returns that disagree are settled, calls that never
// return, jump tables, cycles and budgets, and what is no code at all.
// Fixture functions start at RVA 0x1000 + 16 * index (ImageBase 0x10000000).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "argcount/precise/precise_args.h"
#include "image/export_listing.h"
#include "image/work_counts.h"
#include "pe_fixture.h"

namespace kestrivo::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The four little-endian bytes of a value.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// `call` from the instruction ending at `nextRva` to `targetRva`.
Bytes CallRel(uint32_t nextRva, uint32_t targetRva) { return Cat({{0xE8}, Le32(targetRva - nextRva)}); }

constexpr uint32_t kText = 0x1000, kBase = 0x10000000;

struct Analysed {
  std::vector<uint8_t> bytes;
  PreciseArgEstimator estimator;
  Analysed(const BuiltDll& dll, PreciseLimits limits = {})
      : bytes(dll.bytes), estimator(std::vector<std::string>{}, limits) {
    estimator.BeginListing(FileMap::Borrow(bytes), "fixture.dll");
  }
};

PreciseAnswer AnswerOf(const Bytes& code) {
  Analysed a(SimpleDll({{"f", code}}));
  return a.estimator.Answer("f");
}

TEST(PreciseArgs, TheStackPointerIsFollowedToTheReturn) {
  struct Case {
    const char* what;
    Bytes code;
    int32_t bytes;
  } cases[] = {
      {"pushes and pops", {0x53, 0x56, 0x5E, 0x5B, 0xC2, 0x08, 0x00}, 8},
      {"sub esp / add esp", {0x83, 0xEC, 0x10, 0x83, 0xC4, 0x10, 0xC2, 0x04, 0x00}, 4},
      {"frame and leave", {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x08, 0xC9, 0xC2, 0x0C, 0x00}, 12},
      {"enter and leave", {0xC8, 0x10, 0x00, 0x00, 0xC9, 0xC2, 0x10, 0x00}, 16},
      {"mov esp, ebp / pop ebp", {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x20, 0x89, 0xEC, 0x5D, 0xC2, 0x04, 0x00}, 4},
      {"lea esp, [ebp-8] past saved registers",
       {0x55, 0x89, 0xE5, 0x57, 0x56, 0x83, 0xEC, 0x10, 0x8D, 0x65, 0xF8, 0x5E, 0x5F, 0x5D, 0xC2, 0x08, 0x00},
       8},
      {"call $+5 / pop", {0xE8, 0x00, 0x00, 0x00, 0x00, 0x58, 0xC2, 0x04, 0x00}, 4},
      {"pushad / popad", {0x60, 0x61, 0xC2, 0x04, 0x00}, 4},
      {"16-bit push and pop", {0x66, 0x6A, 0x01, 0x66, 0x58, 0xC2, 0x04, 0x00}, 4},
      // pop ecx / add esp, 8 / push ecx / ret: the arguments dropped below a return address kept in ECX.
      {"return address popped and pushed back", {0x59, 0x83, 0xC4, 0x08, 0x51, 0xC3}, 8},
      {"the same with ret 4", {0x59, 0x83, 0xC4, 0x08, 0x51, 0xC2, 0x04, 0x00}, 12},
      // The stack realigned (and esp, -16): the offset is lost, the return still counts.
      {"realigned frame",
       {0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC, 0x55, 0x89, 0xE5, 0x51,
        0x83, 0xEC, 0x14, 0x8B, 0x4D, 0xFC, 0xC9, 0x8D, 0x61, 0xFC, 0xC2, 0x08, 0x00},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PreciseAnswer answer = AnswerOf(c.code);
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
    EXPECT_EQ(answer.stackBytes, c.bytes);
    EXPECT_TRUE(answer.returns);
  }
}

TEST(PreciseArgs, ANameThatFixesTheConventionComesBeforeTheCode) {
  struct Case {
    const char* what;
    const char* name;
    Bytes code;
    int32_t bytes;
  } cases[] = {
      {"stdcall decoration against code that pops less: the name", "_Name@8", {0xC2, 0x04, 0x00}, 8},
      {"stdcall decoration, code popping a hidden result pointer too: the code", "_Name@8", {0xC2, 0x0C, 0x00}, 12},
      {"fastcall decoration: two arguments in registers", "@Fast@12", {0xC2, 0x04, 0x00}, 4},
      {"MSVC stdcall free function (int): the name", "?f@@YGXH@Z", {0xC2, 0x08, 0x00}, 4},
      {"Itanium member (this in ECX, one int), code popping it", "_ZN3Foo3barEi", {0xC2, 0x04, 0x00}, 4},
      {"the same name on code that pops nothing: a static member", "_ZN3Foo3barEi", {0xC3}, 0},
      {"the same name on code that never returns: the name", "_ZN3Foo3barEi", {0xEB, 0xFE}, 4},
      {"a plain name: the code", "Plain", {0xC2, 0x08, 0x00}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Analysed a(SimpleDll({{c.name, c.code}}));
    const PreciseAnswer answer = a.estimator.Answer(c.name, 0);
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
    EXPECT_EQ(answer.stackBytes, c.bytes);
  }
}

// The convention kestrivo-dump --json --precise gives each row is the one
// Answer tells for it, taken from the estimate the walk just asked for: also
// for a name the table repeats, whose count is remembered (from its third row
// on) rather than worked out again.
TEST(PreciseArgs, TheLastConventionIsTheRowsAnswerAlsoForRepeatedNames) {
  class Conventions final : public ExportRows {
   public:
    explicit Conventions(PreciseArgEstimator& estimator) : estimator_(estimator) {}
    void Row(const ListedExport& row) override {
      names.emplace_back(row.name);
      conventions.push_back(estimator_.LastConvention());
    }
    std::vector<std::string> names;
    std::vector<PreciseAnswer::Convention> conventions;

   private:
    PreciseArgEstimator& estimator_;
  };
  FixtureDll spec;
  spec.functions = {{{0xC2, 0x04, 0x00}}, {{0xC3}}, {{0xC2, 0x08, 0x00}}};
  for (const char* name : {"?m@C@@QAEXH@Z", "@Fast@8", "_Pair@8"}) {
    for (int copy = 0; copy < 3; ++copy) spec.names.push_back({name, static_cast<uint16_t>(spec.names.size() / 3)});
  }
  const BuiltDll dll = BuildDll(spec);
  PreciseArgEstimator estimator(std::vector<std::string>{});
  Conventions rows(estimator);
  ImageState state;
  ImageFile file = ImageFile::FromMap(FileMap::Borrow(dll.bytes));
  ListExports(file, "fixture.dll", rows, state, &estimator);
  ASSERT_EQ(rows.names.size(), 9u);
  const PreciseAnswer::Convention decorated[] = {PreciseAnswer::Convention::kFastcall,
                                                 PreciseAnswer::Convention::kStdcall};
  ImageFile again = ImageFile::FromMap(FileMap::Borrow(dll.bytes));
  estimator.BeginListing(again.Map(), "fixture.dll");
  for (uint32_t row = 0; row < rows.names.size(); ++row) {
    SCOPED_TRACE(rows.names[row]);
    if (row >= 3) EXPECT_EQ(rows.conventions[row], decorated[row / 3 - 1]);
    EXPECT_EQ(rows.conventions[row], estimator.Answer(rows.names[row], row).convention);
  }
}

// Found by fuzzing: extreme operands neither overflow the offsets nor give
// counts that no return instruction could pop.
TEST(PreciseArgs, ExtremeOperandsStayWithinWhatAReturnCanPop) {
  // add eax, 0x80000000 (the one immediate whose negation overflows), then ret 4.
  EXPECT_EQ(AnswerOf({0x81, 0xC0, 0x00, 0x00, 0x00, 0x80, 0xC2, 0x04, 0x00}).stackBytes, 4);
  // lea eax, [esp - 0x80000000], then ret 8.
  EXPECT_EQ(AnswerOf({0x8D, 0x84, 0x24, 0x00, 0x00, 0x00, 0x80, 0xC2, 0x08, 0x00}).stackBytes, 8);
  // mov eax, [esp + 0x90000], then a loop that never returns: no argument that far up.
  const PreciseAnswer far = AnswerOf({0x8B, 0x84, 0x24, 0x00, 0x00, 0x09, 0x00, 0xEB, 0xFE});
  EXPECT_EQ(far.kind, PreciseAnswer::Kind::kUnknown);
  EXPECT_EQ(far.stackBytes, 0);
}

TEST(PreciseArgs, ReturnsThatDisagreeAndPathsWithoutReturn) {
  struct Case {
    const char* what;
    Bytes code;
    PreciseAnswer::Kind kind;
    int32_t bytes;
    bool returns;
  } cases[] = {
      // test ecx, ecx / jz +3 / ret 4 / ret 8: a tie goes to the return reached first (the fall-through).
      {"tie", {0x85, 0xC9, 0x74, 0x03, 0xC2, 0x04, 0x00, 0xC2, 0x08, 0x00}, PreciseAnswer::Kind::kCode, 4, true},
      // ret 8 first, then ret 4 twice: the most frequent wins.
      {"majority",
       {0x85, 0xC9, 0x74, 0x03, 0xC2, 0x08, 0x00, 0x85, 0xD2, 0x74, 0x03, 0xC2, 0x04, 0x00, 0xC2, 0x04, 0x00},
       PreciseAnswer::Kind::kCode,
       4,
       true},
      // A return where the offset was lost counts only when no return with a known offset is reached.
      {"sure before likely",
       {0x85, 0xC9, 0x74, 0x06, 0x83, 0xE4, 0xF0, 0xC2, 0x0C, 0x00, 0xC2, 0x04, 0x00},
       PreciseAnswer::Kind::kCode,
       4,
       true},
      // Two of three returns lie behind daa, which no compiler emits: those paths left the code.
      {"garbage",
       {0x85, 0xC9, 0x74, 0x03, 0xC2, 0x08, 0x00, 0x85, 0xD2, 0x74, 0x04, 0x27, 0xC2, 0x04, 0x00, 0x27, 0xC2, 0x04,
        0x00},
       PreciseAnswer::Kind::kCode,
       8,
       true},
      // push imm / ret jumps; a return with four bytes still pushed is none of this function's.
      {"push/ret", {0x68, 0x00, 0x10, 0x00, 0x10, 0xC3}, PreciseAnswer::Kind::kUnknown, 0, true},
      // mov eax, [esp+8] / int3: never returns, and reads 8 bytes of arguments.
      {"no return, arguments read", {0x8B, 0x44, 0x24, 0x08, 0xCC}, PreciseAnswer::Kind::kCode, 8, false},
      {"endless loop", {0xEB, 0xFE}, PreciseAnswer::Kind::kCode, 0, false},
      // jmp eax: where it goes is not known, so neither is whether it returns.
      {"jump through a register", {0xFF, 0xE0}, PreciseAnswer::Kind::kUnknown, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PreciseAnswer answer = AnswerOf(c.code);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.stackBytes, c.bytes);
    EXPECT_EQ(answer.returns, c.returns);
  }
}

TEST(PreciseArgs, CallsTakeTheCalleesAnswer) {
  // f: test ecx, ecx / jnz +8 / call die / ret 12 (not reached: die never returns) / ret 4.
  // die: an endless loop.
  {
    Analysed a(SimpleDll(
        {{"f", Cat({{0x85, 0xC9, 0x75, 0x08}, CallRel(kText + 9, kText + 0x10), {0xC2, 0x0C, 0x00, 0xC2, 0x04, 0x00}})},
         {"die", {0xEB, 0xFE}}}));
    EXPECT_EQ(a.estimator.Answer("f").stackBytes, 4);
    EXPECT_FALSE(a.estimator.Answer("die").returns);
  }
  // f: push 1 / push 2 / call g / ret 4, where g pops its 8 bytes: f's offset is back at 0.
  {
    Analysed a(SimpleDll({{"f", Cat({{0x6A, 0x01, 0x6A, 0x02}, CallRel(kText + 9, kText + 0x10), {0xC2, 0x04, 0x00}})},
                          {"g", {0xC2, 0x08, 0x00}}}));
    const PreciseAnswer f = a.estimator.Answer("f");
    EXPECT_EQ(f.kind, PreciseAnswer::Kind::kCode);
    EXPECT_EQ(f.stackBytes, 4);
  }
}

TEST(PreciseArgs, TheReturnACompilerPutAfterACallThatNeverReturnsGivesTheCount) {
  // die (kText): an endless loop.
  // f: push ebp / mov ebp, esp / call die / leave / ret 4: the frame brings ESP back, ret 4 counts.
  // g: mov eax, [esp+8] / call die / ret 12: no frame, ESP not known at the ret: the arguments read count.
  // h: push ebp / mov ebp, esp / mov eax, [ebp+12] / call die / daa: what follows is no code, h still never returns.
  Analysed a(SimpleDll({{"die", {0xEB, 0xFE}},
                        {"f", Cat({{0x55, 0x89, 0xE5}, CallRel(kText + 0x18, kText), {0xC9, 0xC2, 0x04, 0x00}})},
                        {"g", Cat({{0x8B, 0x44, 0x24, 0x08}, CallRel(kText + 0x29, kText), {0xC2, 0x0C, 0x00}})},
                        {"h", Cat({{0x55, 0x89, 0xE5, 0x8B, 0x45, 0x0C}, CallRel(kText + 0x3B, kText), {0x27}})}}));
  struct {
    const char* name;
    int32_t bytes;
  } expected[] = {{"f", 4}, {"g", 8}, {"h", 8}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const PreciseAnswer answer = a.estimator.Answer(e.name);
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
    EXPECT_FALSE(answer.returns);
    EXPECT_EQ(answer.stackBytes, e.bytes);
  }
}

TEST(PreciseArgs, AnUndecoratedExportThatNeverReturnsIsCdeclInACdeclDll) {
  // 20 returning exports (ret, or ret 4 for the stdcall DLL), then
  // quit: mov eax, [esp+4] / int3 (reads one argument, never returns);
  // Quit@4: the same, its name says stdcall.
  for (const bool cdecl : {true, false}) {
    SCOPED_TRACE(cdecl ? "cdecl DLL" : "stdcall DLL");
    std::vector<std::pair<std::string, std::vector<uint8_t>>> exports;
    for (int k = 0; k < 20; ++k)
      exports.push_back({"f" + std::to_string(k), cdecl ? Bytes{0xC3} : Bytes{0xC2, 0x04, 0x00}});
    exports.push_back({"quit", {0x8B, 0x44, 0x24, 0x04, 0xCC}});
    exports.push_back({"Quit@4", {0x8B, 0x44, 0x24, 0x04, 0xCC}});
    Analysed a(SimpleDll(exports));
    const PreciseAnswer quit = a.estimator.Answer("quit");
    EXPECT_FALSE(quit.returns);
    EXPECT_EQ(quit.stackBytes, cdecl ? 0 : 4);
    EXPECT_EQ(a.estimator.Answer("Quit@4").stackBytes, 4);
  }
}

TEST(PreciseArgs, ClassesPassedByValueTakeTheSizeTheDllsOwnExportsShow) {
  // C::do_get (class it, class it, int) returns an `it` through a hidden
  // pointer and pops 24: the rest of its name reads 8, so an `it` takes 8.
  // get, the same signature, jumps through the vtable (mov eax, [ecx] / jmp [eax+12])
  // and put is a stub that never returns (int3): their names now read 24.
  // a and b disagree on `jt` (ret 8, ret 12): c, which passes one, reads nothing.
  const Bytes viaVtable = {0x8B, 0x01, 0xFF, 0x60, 0x0C};
  Analysed a(SimpleDll({{"?do_get@C@@MBE?AVit@@V2@0H@Z", {0xC2, 0x18, 0x00}},
                        {"?get@C@@QBE?AVit@@V2@0H@Z", viaVtable},
                        {"?put@C@@QBE?AVit@@V2@0H@Z", {0xCC}},
                        {"?a@C@@QBEXVjt@@@Z", {0xC2, 0x08, 0x00}},
                        {"?b@C@@QBEXVjt@@@Z", {0xC2, 0x0C, 0x00}},
                        {"?c@C@@QBEXVjt@@@Z", viaVtable}}));
  struct {
    const char* name;
    PreciseAnswer::Kind kind;
    int32_t bytes;
  } expected[] = {
      {"?do_get@C@@MBE?AVit@@V2@0H@Z", PreciseAnswer::Kind::kCode, 24},
      {"?get@C@@QBE?AVit@@V2@0H@Z", PreciseAnswer::Kind::kCode, 24},
      {"?put@C@@QBE?AVit@@V2@0H@Z", PreciseAnswer::Kind::kCode, 24},
      {"?a@C@@QBEXVjt@@@Z", PreciseAnswer::Kind::kCode, 8},
      {"?b@C@@QBEXVjt@@@Z", PreciseAnswer::Kind::kCode, 12},
      {"?c@C@@QBEXVjt@@@Z", PreciseAnswer::Kind::kUnknown, 0},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const PreciseAnswer answer = a.estimator.Answer(e.name);
    EXPECT_EQ(answer.kind, e.kind);
    EXPECT_EQ(answer.stackBytes, e.bytes);
  }
}

TEST(PreciseArgs, AStackProbeMovesTheCallersOffsetByAKnownEaxAndLosesItOtherwise) {
  // probe (kText): a stack probe: push ecx / push edx / lea ecx, [esp+12] / sub ecx, eax /
  // mov eax, esp / mov esp, ecx / mov edx, [eax] / mov ecx, [eax+4] / push [eax+8] / ret.
  const Bytes probe = {0x51, 0x52, 0x8D, 0x4C, 0x24, 0x0C, 0x29, 0xC1, 0x89, 0xE0, 0x89,
                       0xCC, 0x8B, 0x10, 0x8B, 0x48, 0x04, 0xFF, 0x70, 0x08, 0xC3};
  // known (kText+0x20): mov eax, 0x3000 / call probe / add esp, 0x3000 / ret 4.
  const Bytes known = Cat({{0xB8, 0x00, 0x30, 0x00, 0x00},
                           CallRel(kText + 0x2A, kText),
                           {0x81, 0xC4, 0x00, 0x30, 0x00, 0x00, 0xC2, 0x04, 0x00}});
  // lost (kText+0x40): mov eax, [esp+4] / test eax, eax / jz +11 / call probe / add esp, 16 / ret 4 / ret 8.
  // EAX is not known at the probe: its ret 4 is no sure return, and the sure ret 8 wins.
  const Bytes lost = Cat({{0x8B, 0x44, 0x24, 0x04, 0x85, 0xC0, 0x74, 0x0B},
                          CallRel(kText + 0x4D, kText),
                          {0x83, 0xC4, 0x10, 0xC2, 0x04, 0x00, 0xC2, 0x08, 0x00}});
  Analysed a(SimpleDll({{"probe", probe}, {"known", known}, {"lost", lost}}));
  EXPECT_EQ(a.estimator.Answer("known").stackBytes, 4);
  EXPECT_EQ(a.estimator.Answer("known").kind, PreciseAnswer::Kind::kCode);
  EXPECT_EQ(a.estimator.Answer("lost").stackBytes, 8);
  // The probe itself returns below its entry: no count of its own.
  EXPECT_EQ(a.estimator.Answer("probe").kind, PreciseAnswer::Kind::kUnknown);
}

TEST(PreciseArgs, CallCyclesEndAndGiveTheSameAnswersInEitherOrder) {
  // f: push 1 / push 2 / call g / ret 4;  g: push 5 / call f / ret 8.
  const BuiltDll dll =
      SimpleDll({{"f", Cat({{0x6A, 0x01, 0x6A, 0x02}, CallRel(kText + 9, kText + 0x10), {0xC2, 0x04, 0x00}})},
                 {"g", Cat({{0x6A, 0x05}, CallRel(kText + 0x17, kText), {0xC2, 0x08, 0x00}})}});
  for (const bool fFirst : {true, false}) {
    SCOPED_TRACE(fFirst ? "f first" : "g first");
    Analysed a(dll);
    const PreciseAnswer first = a.estimator.Answer(fFirst ? "f" : "g");
    const PreciseAnswer second = a.estimator.Answer(fFirst ? "g" : "f");
    EXPECT_EQ((fFirst ? first : second).stackBytes, 4);
    EXPECT_EQ((fFirst ? second : first).stackBytes, 8);
  }
}

TEST(PreciseArgs, AJumpIntoAFunctionThatNeverReturnsTakesItsArguments) {
  // g: mov eax, [esp+8] / int3 (reads two arguments, never returns);  f: jmp g.
  const BuiltDll dll =
      SimpleDll({{"g", {0x8B, 0x44, 0x24, 0x08, 0xCC}}, {"f", Cat({{0xE9}, Le32(kText - (kText + 0x10 + 5))})}});
  // g analysed first: f's jump takes g's answer; f first: f's walk goes on into g's code.
  for (const bool gFirst : {true, false}) {
    SCOPED_TRACE(gFirst ? "g first" : "f first");
    Analysed a(dll);
    if (gFirst) EXPECT_EQ(a.estimator.Answer("g").stackBytes, 8);
    const PreciseAnswer f = a.estimator.Answer("f");
    EXPECT_EQ(f.stackBytes, 8);
    EXPECT_FALSE(f.returns);
  }
}

TEST(PreciseArgs, JumpTablesAreFollowedUpToTheirIndexCheck) {
  // cmp eax, 0 / ja default / jmp [eax*4 + table]; default: int3; case: ret 8.
  // The table's second entry (past the check) leads to ret 0x20, which must not count.
  const Bytes direct = Cat({{0x83, 0xF8, 0x00, 0x77, 0x07, 0xFF, 0x24, 0x85},
                            Le32(kBase + kText + 16),
                            {0xCC},
                            {0xC2, 0x08, 0x00},
                            Le32(kBase + kText + 13),
                            Le32(kBase + kText + 32),
                            {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
                            {0xC2, 0x20, 0x00}});
  // The same through a register: mov eax, [eax*4 + table] / jmp eax.
  const Bytes viaRegister = Cat({{0x83, 0xF8, 0x00, 0x77, 0x09, 0x8B, 0x04, 0x85},
                                 Le32(kBase + kText + 20),
                                 {0xFF, 0xE0, 0xCC},
                                 {0xC2, 0x08, 0x00},
                                 {0xCC, 0xCC},
                                 Le32(kBase + kText + 15),
                                 Le32(kBase + kText + 32),
                                 {0xCC, 0xCC, 0xCC, 0xCC},
                                 {0xC2, 0x20, 0x00}});
  for (const Bytes& code : {direct, viaRegister}) {
    const PreciseAnswer answer = AnswerOf(code);
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
    EXPECT_EQ(answer.stackBytes, 8);
    EXPECT_TRUE(answer.returns);
  }
}

TEST(PreciseArgs, BudgetsCutLongWalksAndTheListingBudgetIsRenewedPerListing) {
  Bytes longRun(3000, 0x90);
  longRun.insert(longRun.end(), {0xC2, 0x04, 0x00});
  EXPECT_EQ(AnswerOf(longRun).stackBytes, 4);
  PreciseLimits small;
  small.exportInstructions = 1000;
  {
    Analysed a(SimpleDll({{"f", longRun}}), small);
    EXPECT_EQ(a.estimator.Answer("f").kind, PreciseAnswer::Kind::kUnknown);
  }

  // Two functions of 20 nops and ret 4 in a listing that may decode 30 instructions.
  Bytes shortRun(20, 0x90);
  shortRun.insert(shortRun.end(), {0xC2, 0x04, 0x00});
  const BuiltDll two = SimpleDll({{"f", shortRun}, {"g", shortRun}});
  PreciseLimits listing;
  listing.listingInstructions = 30;
  Analysed a(two, listing);
  EXPECT_EQ(a.estimator.Answer("f").stackBytes, 4);
  EXPECT_EQ(a.estimator.Answer("g").kind, PreciseAnswer::Kind::kUnknown);
  a.estimator.BeginListing(FileMap::Borrow(a.bytes), "fixture.dll");
  EXPECT_EQ(a.estimator.Answer("g").stackBytes, 4);
}

TEST(PreciseArgs, ACalleeCutByItsBudgetIsWalkedAgainAsAnExport) {
  // f: push 1 / push 2 / call g / ret 4;  g: 100 nops / ret 8.
  Bytes g(100, 0x90);
  g.insert(g.end(), {0xC2, 0x08, 0x00});
  PreciseLimits limits;
  limits.calleeInstructions = 50;
  Analysed a(SimpleDll({{"f", Cat({{0x6A, 0x01, 0x6A, 0x02}, CallRel(kText + 9, kText + 0x10), {0xC2, 0x04, 0x00}})},
                        {"g", g}}),
             limits);
  EXPECT_EQ(a.estimator.Answer("f").stackBytes, 4);  // a likely return: g's pops were not known
  EXPECT_EQ(a.estimator.Answer("g").stackBytes, 8);
}

TEST(PreciseArgs, DataForwardersAndFilesThatAreNotI386) {
  {
    BuiltDll dll = SimpleDll({{"f", {0xC3}}});
    dll.Put32(dll.sectionTable + 36, 0x40000040);  // .text readable data, not code
    Analysed a(dll);
    EXPECT_EQ(a.estimator.Answer("f").kind, PreciseAnswer::Kind::kData);
    EXPECT_EQ(a.estimator.Answer("missing").kind, PreciseAnswer::Kind::kUnknown);
    EXPECT_EQ(a.estimator.InstructionsDecoded(), 0u);
  }
  {
    FixtureDll fixture;
    fixture.functions = {{{}, "elsewhere.Target", false}};
    fixture.names = {{"fwd", 0}};
    Analysed a(BuildDll(fixture));
    const PreciseAnswer answer = a.estimator.Answer("fwd");
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kForwarder);
    EXPECT_EQ(answer.forwarder, "elsewhere.Target");
    EXPECT_EQ(answer.stackBytes, 0);  // elsewhere.dll cannot be found
  }
  {
    // A forwarder whose target is not found reads its own decorated name;
    // one whose target is found keeps the target's answer.
    Analysed a(ForwardingDll({{"Missing@12", "elsewhere.Missing"},
                              {"@FastMissing@12", "elsewhere.FastMissing"},
                              {"Plain", "elsewhere.Plain"},
                              {"Local@8", "fixture.code"},
                              {"code", ""}},
                             {0xC2, 0x04, 0x00}));
    EXPECT_EQ(a.estimator.Answer("Missing@12").stackBytes, 12);
    EXPECT_EQ(a.estimator.Answer("@FastMissing@12").stackBytes, 4);
    EXPECT_EQ(a.estimator.Answer("Plain").stackBytes, 0);
    EXPECT_EQ(a.estimator.Answer("Local@8").stackBytes, 4);
    EXPECT_EQ(a.estimator.Answer("Missing@12").kind, PreciseAnswer::Kind::kForwarder);
  }
  {
    FixtureDll fixture;
    fixture.functions = {{{0xC2, 0x08, 0x00}}};
    fixture.names = {{"f", 0}};
    fixture.machine = 0x8664;
    Analysed a(BuildDll(fixture));
    EXPECT_EQ(a.estimator.EstimateStackArgs("fixture.dll", "f", 0), 0);
    EXPECT_EQ(a.estimator.Answer("f").kind, PreciseAnswer::Kind::kUnknown);
    EXPECT_EQ(a.estimator.InstructionsDecoded(), 0u);
  }
}

TEST(PreciseArgs, DelayLoadSlotsLeadToTheImportedFunction) {
  // caller.dll: f is `jmp [slot]`, where the slot belongs to a delay-load
  // descriptor (RVA format) for other.dll!Target. The
  // descriptor and its tables follow the code in .text.
  const uint32_t descriptor = kText + 16, slots = kText + 80, names = kText + 88, hintName = kText + 96,
                 dllName = kText + 112;
  Bytes code = Cat({{0xFF, 0x25}, Le32(kBase + slots)});
  code.resize(16, 0xCC);
  code = Cat({code, Le32(1), Le32(dllName), Le32(0), Le32(slots), Le32(names), Le32(0), Le32(0), Le32(0)});
  code.resize(80, 0);  // then the zero descriptor that ends the directory
  code = Cat({code, Le32(kBase + kText), Le32(0), Le32(hintName), Le32(0), {0, 0, 'T', 'a', 'r', 'g', 'e', 't', 0}});
  code.resize(112, 0);
  code = Cat({code, {'o', 't', 'h', 'e', 'r', '.', 'd', 'l', 'l', 0}});
  BuiltDll caller = SimpleDll({{"f", code}});
  caller.Put32(caller.ntHeaders + kExportDirAt + 13 * 8, descriptor);
  caller.Put32(caller.ntHeaders + kExportDirAt + 13 * 8 + 4, 64);
  FixtureDll other;
  other.names = {{"Target", 0}};
  other.dllName = "other.dll";

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrivo-precise-delay-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  auto write = [&folder](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return (folder / name).string();
  };
  const std::string callerPath = write("caller.dll", caller.bytes);
  // Target pops 12 bytes; or it reads two arguments and never returns (mov eax, [esp+8] / int3).
  for (const bool returns : {true, false}) {
    other.functions = {{returns ? Bytes{0xC2, 0x0C, 0x00} : Bytes{0x8B, 0x44, 0x24, 0x08, 0xCC}}};
    write("other.dll", BuildDll(other).bytes);
    PreciseArgEstimator estimator(std::vector<std::string>{});
    estimator.BeginListing(FileMap::Open(callerPath), callerPath);
    const PreciseAnswer answer = estimator.Answer("f");
    EXPECT_EQ(answer.kind, PreciseAnswer::Kind::kCode);
    EXPECT_EQ(answer.stackBytes, returns ? 12 : 8);
    EXPECT_EQ(answer.returns, returns);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kestrivo::test
