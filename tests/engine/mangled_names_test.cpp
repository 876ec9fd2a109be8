// The bytes a function pops as its export name tells them: a table of names
// with the answers worked out from the calling conventions, and the reading
// held to real compiler output (the first `ret` of each function of
// tests/data/compiled/members.cpp, compiled by MinGW g++ and by clang for the
// MSVC ABI).

#include "argcount/names/mangled_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrivo {
namespace {

struct NameCase {
  const char* name;
  int32_t bytes;  // -1: the name tells nothing
  std::vector<int32_t> alternatives;
};

// The MSVC names were written by hand from the mangling rules; clang for
// i686-pc-windows-msvc gives the same names for the same declarations, and its
// code pops the bytes given (the `ret N` of each).
const NameCase kNames[] = {
    // stdcall and fastcall decorations. GCC pops a hidden result pointer that N leaves out.
    {"Sleep@4", 4, {8}},
    {"_CreateFileA@28", 28, {32}},
    {"Args0@0", 0, {4}},
    {"$dollar_ok@8", 8, {12}},
    {"@FastThree@12", 4, {8, 12}},
    {"@FastOne@4", 0, {4}},
    {"@FastNone@0", 0, {}},
    {"_ZN8geometry6Widget7StdCallEid@16", 16, {20}},  // a stdcall member: `this` is on the stack
    {"@_ZN8geometry6Widget8FastCallEiii@16", 8, {12, 16}},
    // No decoration: N must be decimal without leading junk, a whole number of
    // slots, within what `ret` can pop, after an identifier.
    {"Plain", -1, {}},
    {"", -1, {}},
    {"@8", -1, {}},
    {"@@8", -1, {}},
    {"Name@", -1, {}},
    {"Name@08", -1, {}},
    {"Name@+8", -1, {}},
    {"Name@ 8", -1, {}},
    {"Name@0x8", -1, {}},
    {"Name@8 ", -1, {}},
    {"Name@6", -1, {}},
    {"Name@65536", -1, {}},
    {"Name@4294967300", -1, {}},
    {"9Lives@4", -1, {}},
    {"a.b@8", -1, {}},
    {"foo@bar", -1, {}},
    {"Name@8@4", -1, {}},
    {"Module.Name@8", -1, {}},
    // MSVC: convention letter A cdecl, E thiscall, G stdcall, I fastcall.
    {"?AfxMessageBox@@YGHPBDII@Z", 12, {}},             // int __stdcall (const char*, unsigned, unsigned)
    {"?f1@A@@QAEHH@Z", 4, {}},                          // public: int __thiscall A::f1(int)
    {"?sc@A@@QAGHHN@Z", 16, {}},                        // __stdcall member: this on the stack, int, double
    {"?fc@A@@QAIHHH_J@Z", 12, {}},                      // __fastcall member: this ECX, int EDX, int and __int64 pushed
    {"?ff@@YIHDNHH@Z", 12, {}},                         // __fastcall (char ECX, double, int EDX, int)
    {"?cd@A@@QAAHH@Z", 0, {}},                          // __cdecl member
    {"?var@A@@QAAHHZZ", 0, {}},                         // variadic
    {"?v1@A@@UBEHPAH0@Z", 8, {}},                       // virtual const; 0 repeats int*
    {"??0A@@QAE@H@Z", 4, {8}},                          // constructor A(int); with virtual bases, a flag more
    {"??0D@@QAE@XZ", 0, {4}},                           // (clang: D(void) of a class with a virtual base pops 4)
    {"??1A@@QAE@XZ", 0, {}},                            // destructor
    {"?rs@A@@QAE?AUSmall@@H@Z", 8, {}},                 // member returning a class: always a hidden pointer
    {"?srs@A@@SA?AUSmall@@H@Z", 0, {}},                 // static, cdecl: the caller pops
    {"?sBig@@YG?AUBig@@H@Z", 8, {4}},                   // a free function's class result may come back in EAX:EDX
    {"?en@@YGHW4Color@@_N_KM@Z", 20, {}},               // enum, bool, unsigned __int64, float
    {"??$tm@N@@YGNNN@Z", 16, {}},                       // double __stdcall tm<double>(double, double)
    {"??$?8M@std@@YG_NABMABV?$complex@M@0@@Z", 8, {}},  // bool __stdcall std::operator==<float>(const float&, ...)
    {"?push_back@?$vector@H@std@@QAEHABH@Z", 4, {}},
    {"?g@@YGXPAY02$$CBHAAY01N@Z", 8, {}},  // pointer to const int[3], reference to double[2]
    // Back-references count the parameters of function pointers too: `_J` is 0, the pointer 1.
    {"?h@@YGXP6GHH_J@Z1@Z", 8, {}},           // two function pointers
    {"?h2@@YGXP6GHH_J@Z0@Z", 12, {}},         // a function pointer and a __int64
    {"?h3@@YGXPAHP6GHH_J@Z10@Z", 20, {}},     // int*, pointer, __int64, int*
    {"?x@@3HA", -1, {}},                      // data
    {"??_7A@@6B@", -1, {}},                   // virtual table
    {"??_R0?AUA@@@8", -1, {}},                // type descriptor
    {"??_C@_05ABCDEFGH@hello?$AA@", -1, {}},  // string literal
    {"?byv@A@@QAEHUSmall@@@Z", -1, {}},       // a struct by value: size unknown
    {"?mp@@YGHP8A@@AEHH@Z@Z", -1, {}},        // member function pointer: size depends on the class
    {"?f@@YGXH@", -1, {}},                    // cut short
    {"?f@@YGXH@Zjunk", -1, {}},
    {"?f@@Y", -1, {}},
    {"?", -1, {}},
    {"?f@@YGXH1@Z", -1, {}},  // back-reference to nothing
    // Itanium (MinGW g++): free functions are cdecl, members thiscall.
    {"_Z7freeBigi", 0, {}},
    {"_Z12FreeVariadicPKcz", 0, {}},
    {"_Z4tmplIdET_S0_i", 0, {}},
    {"_Znwj", 0, {}},
    {"_ZplRKN8geometry6WidgetES2_", 0, {}},
    {"_ZN8geometry6WidgetnwEj", 0, {}},  // operator new: static even as a member
    {"_ZN1A8VariadicEiz", 0, {}},
    {"_ZN1A2f1Ei", 4, {0, 8}},  // member, namespace function or static; result unknown
    {"_ZN1A2f0Ev", 0, {4}},
    {"_ZNK1A2f1Ei", 4, {8}},  // const: a member for sure
    {"_ZN1AC1Ei", 4, {}},     // complete-object constructor
    {"_ZN1AD1Ev", 0, {}},     // complete-object destructor
    {"_ZN1AD0Ev", 0, {}},     // deleting destructor
    {"_ZNSdC2EOSd", 4, {8}},  // base-object constructor: a VTT pointer when there are
    {"_ZNSoD2Ev", 0, {4}},    // virtual bases (iostream, ostream)
    {"_ZN1AC2ERKS_", 4, {8}},
    {"_ZN1AaSERKS_", 4, {8}},               // operator= is always a member
    {"_ZN1A4WideExyRiPKc", 24, {0, 28}},    // long long and unsigned long long take two slots
    {"_ZN1A6FloatsEfe", 16, {0, 20}},       // long double: 12 bytes
    {"_ZNK2ns1B1gEP1AS2_RKS1_", 12, {16}},  // S2_ is A*, S1_ is A
    {"_ZN1A2mfEMS_FiiE", 8, {0, 12}},       // pointer to member function: two slots in GCC
    {"_ZN1A4MakeI3BigEET_i", 8, {0, 4}},    // template: the result type is known, a class
    {"_ZN1A4PickIdEET_S1_PS1_i", 16, {0}},  // double Pick<double>(double, double*, int)
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", 4, {0, 8}},
    {"_ZNK3BoxIdE3GetEi", 4, {8}},
    {"_ZN1A12TakesByValueE5Small", -1, {}},  // a class by value
    {"_ZTV1A", -1, {}},                      // virtual table
    {"_ZTI1A", -1, {}},                      // type information
    {"_ZGVZ1fvE1x", -1, {}},                 // guard variable
    {"_ZZ1fvE1g", -1, {}},                   // local name
    {"_Z", -1, {}},
    {"_Z3foo", -1, {}},  // no parameter types
    {"_ZN1A1fEi.cold", -1, {}},
    {"_ZN1A1fES5_", -1, {}},  // substitution of nothing
    {"_Z1fPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPi", -1, {}},  // too deep
    {"_Z1fPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPi", 0, {}},
};

TEST(MangledNames, NamesTellTheBytesTheirFunctionsPop) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    std::optional<NameStackBytes> read = ReadNameStackBytes(c.name);
    if (c.bytes < 0) {
      EXPECT_FALSE(read.has_value()) << "read as " << read->bytes;
      EXPECT_EQ(StackBytesFromName(c.name), std::nullopt);
      continue;
    }
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bytes, c.bytes);
    EXPECT_EQ(read->alternatives, c.alternatives);
    EXPECT_EQ(StackBytesFromName(c.name), c.bytes);
  }
}

TEST(MangledNames, HostileNamesEndQuickly) {
  // Long runs of nesting, substitutions and template arguments: each is
  // either read or refused, in time linear in its length.
  const std::vector<std::string> names = {
      "_Z1f" + std::string(100000, 'P') + "i",
      "?f@@YGX" + std::string(100000, 'P') + "AH@Z",
      "_ZN" + std::string(50000, '1') + "AE",
      "_Z1f" + std::string(30000, 'S') + "_",
      "?f@" + std::string(100000, '0') + "@YGXH@Z",
      "_ZN1AIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIiE",
      "??$f@" + std::string(20000, 'H') + "@@YGXH@Z",
      std::string(100000, 'A') + "@4",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    (void)ReadNameStackBytes(name);
  }
}

// An MSVC name that passes classes by value reads once their stack bytes are
// given, one entry per such parameter; a list that does not fit gives nothing.
TEST(MangledNames, MsvcNamesWithClassesByValueReadGivenTheClassSizes) {
  const std::string getDate =
      "?get_date@?$time_get@DV?$istreambuf_iterator@DU?$char_traits@D@std@@@std@@@std@@QBE?AV?$istreambuf_iterator@"
      "DU?$char_traits@D@std@@@2@V32@0AAVios_base@2@AAHPAUtm@@@Z";
  struct Case {
    std::string name;
    std::vector<int32_t> classBytes;
    std::optional<int32_t> bytes;
  } cases[] = {
      // hidden result pointer, two iterators of 8 bytes, three references and pointers
      {getDate, {8, 8}, 32},
      {getDate, {}, std::nullopt},
      {getDate, {8}, std::nullopt},
      {getDate, {8, 8, 8}, std::nullopt},
      {getDate, {6, 6}, std::nullopt},
      {getDate, {0, 8}, std::nullopt},
      // stdcall: the class and an int; an enum is no class
      {"?f@@YGXVc@@W4E@@@Z", {12}, 16},
      // cdecl pops nothing whatever its classes
      {"?f@@YAXVc@@@Z", {12}, 0},
      // fastcall: the class goes on the stack, the int in ECX
      {"?f@@YIXVc@@H@Z", {8}, 8},
      {"?f@@YGXH@Z", {}, 4},
      {"?f@@YGXH@Z", {4}, std::nullopt},
      {"f@8", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with " + std::to_string(c.classBytes.size()) + " sizes");
    const std::optional<NameStackBytes> read = ReadNameStackBytes(c.name, c.classBytes);
    ASSERT_EQ(read.has_value(), c.bytes.has_value());
    if (read) EXPECT_EQ(read->bytes, *c.bytes);
  }
  EXPECT_FALSE(ReadNameStackBytes(getDate).has_value());
}

TEST(MangledNames, CxxNamesAndDecorationsAreRecognised) {
  EXPECT_TRUE(IsMangledCxxName("?f@@YGXH@Z"));
  EXPECT_TRUE(IsMangledCxxName("_ZN1A1fEi"));
  EXPECT_FALSE(IsMangledCxxName("Sleep@4"));
  EXPECT_FALSE(IsMangledCxxName("Zebra"));
  EXPECT_TRUE(HasCallDecoration("Sleep@4"));
  EXPECT_TRUE(HasCallDecoration("_Sleep@4"));
  EXPECT_TRUE(HasCallDecoration("@Fast@8"));
  EXPECT_FALSE(HasCallDecoration("Sleep"));
  EXPECT_FALSE(HasCallDecoration("?f@4"));
  EXPECT_FALSE(HasCallDecoration("a.b@8"));
}

}  // namespace
}  // namespace kestrivo

#ifndef _WIN32

#include <cstdio>
#include <set>

#include "mingw_tools.h"

namespace kestrivo::test {
namespace {

// The first `ret` of every function in an object or DLL, by symbol. With
// `skipJumping`, a function that jumps before it returns (it may end in a tail
// call to another) is left out.
std::map<std::string, int32_t> PoppedBytesBySymbol(const std::string& file, bool skipJumping = false) {
  std::map<std::string, int32_t> popped;
  std::set<std::string> jumped;
  CommandResult run = RunCommand(std::string(kMingwObjdump) + " -d --no-show-raw-insn " + ShellQuote(file));
  std::string symbol;
  for (const std::string& line : SplitLines(run.output)) {
    size_t open = line.find(" <");
    if (open != std::string::npos && line.size() > 2 && line.substr(line.size() - 2) == ">:") {
      symbol = line.substr(open + 2, line.size() - open - 4);
      continue;
    }
    if (symbol.empty() || popped.count(symbol) || jumped.count(symbol)) continue;
    if (skipJumping && line.find("\tjmp") != std::string::npos) {
      jumped.insert(symbol);
      continue;
    }
    size_t ret = line.find("\tret");
    if (ret == std::string::npos) continue;
    size_t dollar = line.find("$0x", ret);
    popped[symbol] =
        dollar == std::string::npos ? 0 : static_cast<int32_t>(std::stol(line.substr(dollar + 3), nullptr, 16));
  }
  return popped;
}

bool Fits(const NameStackBytes& read, int32_t bytes) {
  return read.bytes == bytes ||
         std::find(read.alternatives.begin(), read.alternatives.end(), bytes) != read.alternatives.end();
}

// Holds every function of members.cpp to its name's reading, by the marks in its name.
void CheckAgainstCompiledCode(const std::map<std::string, int32_t>& popped, bool stripUnderscore) {
  int checked = 0;
  for (const auto& [symbol, truth] : popped) {
    std::string name = symbol;
    // MinGW puts an underscore before every C and C++ symbol but fastcall ones; the DLL's export drops it.
    if (stripUnderscore && name[0] == '_') name.erase(0, 1);
    SCOPED_TRACE(name + " pops " + std::to_string(truth));
    std::optional<NameStackBytes> read = ReadNameStackBytes(name);
    ++checked;
    if (name.find("ByValue") != std::string::npos) {
      EXPECT_FALSE(read.has_value());
      continue;
    }
    if (name.find("Opaque") != std::string::npos && !read) continue;
    ASSERT_TRUE(read.has_value());
    if (name.find("Rare") != std::string::npos || name.find("Opaque") != std::string::npos) {
      EXPECT_TRUE(Fits(*read, truth)) << "read as " << read->bytes;
    } else {
      EXPECT_EQ(read->bytes, truth);
    }
  }
  // Every function of the source, not a failed disassembly.
  EXPECT_GE(checked, 45);
}

TEST(MangledNamesCompiled, ItaniumNamesFromMingwGcc) {
  if (!HaveTool("i686-w64-mingw32-g++")) GTEST_SKIP() << "i686-w64-mingw32-g++ is not installed";
  TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  for (const char* optimisation : {"-O0", "-O2"}) {
    SCOPED_TRACE(optimisation);
    const std::string object = folder.Path("members-gcc.o");
    CommandResult build = RunCommand("i686-w64-mingw32-g++ -std=c++17 -c " + std::string(optimisation) + " -o " +
                                     ShellQuote(object) + " " + ShellQuote(CompiledSource("members.cpp")) + " 2>&1");
    ASSERT_EQ(build.status, 0) << build.output;
    CheckAgainstCompiledCode(PoppedBytesBySymbol(object), true);
  }
}

TEST(MangledNamesCompiled, MsvcNamesFromClang) {
  if (!HaveTool("clang")) GTEST_SKIP() << "clang is not installed";
  TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  // -O2 only: at -O0 clang's COMDAT sections give objdump labels that belong to other functions.
  for (const char* optimisation : {"-O2"}) {
    SCOPED_TRACE(optimisation);
    const std::string object = folder.Path("members-msvc.o");
    CommandResult build =
        RunCommand("clang --target=i686-pc-windows-msvc -std=c++17 -c " + std::string(optimisation) + " -o " +
                   ShellQuote(object) + " " + ShellQuote(CompiledSource("members.cpp")) + " 2>&1");
    ASSERT_EQ(build.status, 0) << build.output;
    std::map<std::string, int32_t> popped;
    for (const auto& [symbol, truth] : PoppedBytesBySymbol(object)) {
      if (symbol[0] == '?') popped[symbol] = truth;  // C++ names only
    }
    CheckAgainstCompiledCode(popped, false);
  }
}

// Every C++ function of Debian's libstdc++-6.dll (MinGW GCC, i686): a
// settled reading is its first `ret`, and every reading fits it.
TEST(MangledNamesCompiled, LibstdcxxFunctionsPopWhatTheirNamesAllow) {
  const std::string dll = "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll";
  if (!std::filesystem::exists(dll)) GTEST_SKIP() << dll << " is missing (g++-mingw-w64-i686-win32)";
  int read = 0, settled = 0, usual = 0, unread = 0;
  for (const auto& [symbol, truth] : PoppedBytesBySymbol(dll, true)) {
    if (symbol.rfind("__Z", 0) != 0) continue;
    const std::string name = symbol.substr(1);
    std::optional<NameStackBytes> reading = ReadNameStackBytes(name);
    if (!reading) {
      ++unread;
      continue;
    }
    ++read;
    if (reading->alternatives.empty()) {
      ++settled;
      EXPECT_EQ(reading->bytes, truth) << name;
    }
    if (reading->bytes == truth) ++usual;
    EXPECT_TRUE(Fits(*reading, truth)) << name << " pops " << truth << ", read as " << reading->bytes;
  }
  std::printf("libstdc++-6.dll: %d C++ functions read (%d settled), the usual reading right on %d; %d not read\n", read,
              settled, usual, unread);
  EXPECT_GE(read, 2000);  // the names were read, not refused
}

}  // namespace
}  // namespace kestrivo::test

#endif  // _WIN32
