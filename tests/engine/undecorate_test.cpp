// Undecorated C++ names: a table of names with the text llvm-undname (LLVM 14)
// and c++filt (binutils 2.40) print for them, names that are left alone, hostile
// names held to their bounds, and (where those tools and the DLLs are present)
// every C++ export name of Wine's i386 DLLs, of MinGW's libstdc++-6.dll and of
// a DLL clang builds for the MSVC ABI, compared with what the tools print.

#include "argcount/names/undecorate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "argcount/names/mangled_names.h"
#include "hostile_files.h"
#include "image/export_listing.h"
#include "mingw_tools.h"
#include "recording_view.h"

namespace kestrivo {
namespace {

struct Recorded {
  const char* name;
  const char* text;
};

// Names from Wine's msvcp*/msvcr*/concrt140/vssapi DLLs, tests/data/compiled/
// msvc_names.cpp and libstdc++-6.dll, with the text the tools print.
const Recorded kRecorded[] = {
    // Standard abbreviations, printed in full.
    {"_ZN1A1fESsSiSoSd",
     "A::f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::basic_istream<char, "
     "std::char_traits<char> >, std::basic_ostream<char, std::char_traits<char> >, std::basic_iostream<char, "
     "std::char_traits<char> >)"},
    {R"(??0?$basic_ostream@DU?$char_traits@D@std@@@std@@QAE@PAV?$basic_streambuf@DU?$char_traits@D@std@@@1@_N@Z)",
     R"(public: __thiscall std::basic_ostream<char, struct std::char_traits<char>>::basic_ostream<char, struct std::char_traits<char>>(class std::basic_streambuf<char, struct std::char_traits<char>> *, bool))"},
    {R"(??_7exception@@6B@)", R"(const exception::`vftable')"},
    {R"(??_F?$CDynamicArray@GPAG@@QAEXXZ)",
     R"(public: void __thiscall CDynamicArray<unsigned short, unsigned short *>::`default ctor closure'(void))"},
    {R"(??4?$_SpinWait@$00@details@Concurrency@@QAEAAV012@$$QAV012@@Z)",
     R"(public: class Concurrency::details::_SpinWait<1> & __thiscall Concurrency::details::_SpinWait<1>::operator=(class Concurrency::details::_SpinWait<1> &&))"},
    {R"(?_Internal_assign@_Concurrent_vector_base_v4@details@Concurrency@@IAEXABV123@IP6AXPAXI@ZP6AX1PBXI@Z4@Z)",
     R"(protected: void __thiscall Concurrency::details::_Concurrent_vector_base_v4::_Internal_assign(class Concurrency::details::_Concurrent_vector_base_v4 const &, unsigned int, void (__cdecl *)(void *, unsigned int), void (__cdecl *)(void *, void const *, unsigned int), void (__cdecl *)(void *, void const *, unsigned int)))"},
    {R"(?_Trace_agents@Concurrency@@YAXW4Agents_EventType@1@_JZZ)",
     R"(void __cdecl Concurrency::_Trace_agents(enum Concurrency::Agents_EventType, __int64, ...))"},
    {R"(?Function@v2@inner@geometry@@YAXP6AXP6AHUPoint@3@@Z@ZP6AP6A?AU43@H@ZH@Z@Z)",
     R"(void __cdecl geometry::inner::v2::Function(void (__cdecl *)(int (__cdecl *)(struct geometry::Point)), struct geometry::Point (__cdecl * (__cdecl *)(int))(int)))"},
    {R"(?Move2@Shape@geometry@@QAEHPQPoint@2@HP812@BEHH@Z@Z)",
     R"(public: int __thiscall geometry::Shape::Move2(int geometry::Point::*, int (__thiscall geometry::Shape::*)(int) const))"},
    {R"(?Use@Unnamed@@QAEXUInner@1@T<unnamed-type-u>@1@@Z)",
     R"(public: void __thiscall Unnamed::Use(struct Unnamed::Inner, union Unnamed::<unnamed-type-u>))"},
    {R"(?g_callback@@3P6AXH@ZA)", R"(void (__cdecl *g_callback)(int))"},
    {R"(?name@Shape@geometry@@2PB_WB)", R"(public: static wchar_t const *geometry::Shape::name)"},
    {R"(?foo@@YAXH@Zjunk)", R"(void __cdecl foo(int))"},
    {R"(?GetSnapshotDeviceName@CVssJetWriter@@IBGJPBGPAPBG@Z)",
     R"(protected: long __stdcall CVssJetWriter::GetSnapshotDeviceName(unsigned short const *, unsigned short const **) const)"},
    {R"(_ZNKSt7__cxx118time_getIwSt19istreambuf_iteratorIwSt11char_traitsIwEEE15_M_extract_nameES4_S4_RiPPKwjRSt8ios_baseRSt12_Ios_Iostate)",
     R"(std::__cxx11::time_get<wchar_t, std::istreambuf_iterator<wchar_t, std::char_traits<wchar_t> > >::_M_extract_name(std::istreambuf_iterator<wchar_t, std::char_traits<wchar_t> >, std::istreambuf_iterator<wchar_t, std::char_traits<wchar_t> >, int&, wchar_t const**, unsigned int, std::ios_base&, std::_Ios_Iostate&) const)"},
    {R"(_ZNKSt4hashISsEclESs)",
     R"(std::hash<std::basic_string<char, std::char_traits<char>, std::allocator<char> > >::operator()(std::basic_string<char, std::char_traits<char>, std::allocator<char> >) const)"},
    {R"(_ZNKSi6gcountEv)", R"(std::basic_istream<char, std::char_traits<char> >::gcount() const)"},
    {R"(_ZNSdD0Ev)", R"(std::basic_iostream<char, std::char_traits<char> >::~basic_iostream())"},
    {R"(_ZNSo5writeEPKci)", R"(std::basic_ostream<char, std::char_traits<char> >::write(char const*, int))"},
    {R"(_ZGTtNSt16invalid_argumentC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)",
     R"(transaction clone for std::invalid_argument::invalid_argument(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&))"},
    {R"(_ZTv0_n12_NSdD1Ev)",
     R"(virtual thunk to std::basic_iostream<char, std::char_traits<char> >::~basic_iostream())"},
    {R"(_ZThn8_NSdD1Ev)",
     R"(non-virtual thunk to std::basic_iostream<char, std::char_traits<char> >::~basic_iostream())"},
    {R"(_ZTCSd0_Si)",
     R"(construction vtable for std::basic_istream<char, std::char_traits<char> >-in-std::basic_iostream<char, std::char_traits<char> >)"},
    {R"(_ZTSSt9exception)", R"(typeinfo name for std::exception)"},
    {R"(_ZGVNSt7collateIcE2idE)", R"(guard variable for std::collate<char>::id)"},
    {R"(_ZNSt6locale5_ImplC1ERKS0_j)", R"(std::locale::_Impl::_Impl(std::locale::_Impl const&, unsigned int))"},
    {R"(_ZN8geometry6Widget7StdCallEid@16)", R"(geometry::Widget::StdCall(int, double)@16)"},
    {R"(_ZSt7getlineIcSt11char_traitsIcESaIcEERSt13basic_istreamIT_T0_ES7_RSbIS4_S5_T1_ES4_)",
     R"(std::basic_istream<char, std::char_traits<char> >& std::getline<char, std::char_traits<char>, std::allocator<char> >(std::basic_istream<char, std::char_traits<char> >&, std::basic_string<char, std::char_traits<char>, std::allocator<char> >&, char))"},
};

TEST(Undecorate, PrintsWhatTheReferenceToolsPrint) {
  for (const Recorded& c : kRecorded) {
    SCOPED_TRACE(c.name);
    size_t estimate = 0;
    const std::optional<std::string> text = Undecorate(c.name, &estimate);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    // The estimate the text is held to is an upper bound of it.
    EXPECT_GE(estimate, text->size());
  }
}

TEST(Undecorate, LeavesOtherNamesAlone) {
  for (const char* name : {
           "",
           "CreateFileW",
           "_CreateFileA@28",
           "@FastThree@12",
           "__Z1fv",                          // the i386 symbol-table form: export names have no extra underscore
           "_Z",                              // only the prefix
           "_Zebra",                          // C names may start with _Z
           "_Z1fv@",                          // no digits after the '@'
           "?",                               // only the prefix
           "?foo@@YAXH",                      // cut short
           "?x@@3",                           // a variable without its type
           "??$Value@$MH04@geometry@@YAHXZ",  // C++17 `auto` template arguments: LLVM 14 does not read them either
           "_ZSsiSsSiSs",                     // read by the runtime, not by LLVM's parser, which all must pass
           // The runtime's parser (GCC 12) takes minutes on this (found by fuzzing); LLVM's turns it down.
           "_ZaSt11ZS_DDDarDDDDtsr21ZS_DDDarDDDDtsr22_Ztsrsaa21$Qs_.D??0DDart$Qs_.DDDart",
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Undecorate(name), std::nullopt);
  }
  // A zero byte ends no name early: the whole name is read or none of it.
  EXPECT_EQ(Undecorate(std::string_view("?foo@@YAXH@Z\0x", 15)), std::nullopt);
  EXPECT_EQ(Undecorate(std::string_view("_Z1fv\0", 6)), std::nullopt);
}

// The classes a name passes by value, by their undecorated names, one per
// parameter; what is no class (an enum, a pointer, a reference) is left out.
TEST(Undecorate, ListsTheClassesAnMsvcNamePassesByValue) {
  const std::string iterator = "std::istreambuf_iterator<char, struct std::char_traits<char>>";
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> classes;
  } cases[] = {
      {"?get_date@?$time_get@DV?$istreambuf_iterator@DU?$char_traits@D@std@@@std@@@std@@QBE?AV?$istreambuf_"
       "iterator@DU?$char_traits@D@std@@@2@V32@0AAVios_base@2@AAHPAUtm@@@Z",
       std::vector<std::string>{iterator, iterator}},
      {"?do_get@C@@MBE?AVit@@V2@0H@Z", std::vector<std::string>{"it", "it"}},
      {"?f@@YGXW4E@@Tu@@PAVc@@ABVd@@Ue@n@@@Z", std::vector<std::string>{"u", "n::e"}},
      {"?f@@YGXH@Z", std::vector<std::string>{}},
      {"?x@@3HA", std::nullopt},  // a variable
      {"_ZN1A1fES_", std::nullopt},
      {"f@8", std::nullopt},
      {"?f@@YGXVc@", std::nullopt},  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MsvcClassesByValue(c.name), c.classes);
  }
}

TEST(Undecorate, HostileNamesStayWithinTheirBounds) {
  for (const std::string& name : test::hostile::DeepCxxNames()) {
    SCOPED_TRACE(name.substr(0, 40) + "... (" + std::to_string(name.size()) + " bytes)");
    size_t estimate = 0;
    const std::optional<std::string> text = Undecorate(name, &estimate);
    if (!text) continue;
    EXPECT_LE(name.size(), kMaxUndecoratedName);
    EXPECT_LE(text->size(), kMaxUndecoratedPerByte * name.size() + kMaxUndecoratedBase);
    EXPECT_GE(estimate, text->size());
  }
  EXPECT_EQ(Undecorate(test::hostile::DoublingItaniumName(22)), std::nullopt);
  EXPECT_EQ(Undecorate(test::hostile::DoublingMsvcName()), std::nullopt);
  // Short doubling is still read.
  EXPECT_EQ(Undecorate(test::hostile::DoublingItaniumName(3)),
            "f(A<int, int>, A<A<int, int>, A<int, int> >, A<A<A<int, int>, A<int, int> >, A<A<int, int>, A<int, int> "
            "> >, A<A<A<A<int, int>, A<int, int> >, A<A<int, int>, A<int, int> > >, A<A<A<int, int>, A<int, int> >, "
            "A<A<int, int>, A<int, int> > > >)");

  // 600 parameters: more than one block of the parser's memory (found by fuzzing).
  const std::optional<std::string> many = Undecorate("_Z1f" + test::hostile::Repeat("m", 600));
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->size(), std::string("f()").size() + 600 * std::string("unsigned long").size() + 599 * 2);

  // A source name that holds "std::iostream" after a byte no identifier
  // holds: the text would be longer than its estimate (found by fuzzing).
  const std::string_view abbreviationInside("_ZGTtNSt33invalicSt11#\xfe\xff\xff\xff\xff\xff\xff\xffstd::iostreamE");
  size_t estimate = 0;
  const std::optional<std::string> inside = Undecorate(abbreviationInside, &estimate);
  if (inside) EXPECT_GE(estimate, inside->size());

  // One byte over the longest name read (the MSVC demangler, as llvm-undname,
  // reads a name and ignores what follows it).
  const std::string longest = "?f@@YAX" + test::hostile::Repeat("PA", 1019) + "H@Z";
  ASSERT_EQ(longest.size(), kMaxUndecoratedName);
  EXPECT_TRUE(Undecorate(longest).has_value());
  EXPECT_EQ(Undecorate(longest + "x"), std::nullopt);
}

#ifndef _WIN32
using test::HaveTool;
using test::RunCommand;
using test::ShellQuote;
using test::TempFolder;

// The C++ names among `path`'s exports.
std::vector<std::string> CxxNames(const std::string& path) {
  test::RecordingView view;
  ImageState state;
  ListExports(path, view, state, nullptr);
  std::vector<std::string> names;
  for (const ExportRow& row : view.rows)
    if (IsMangledCxxName(row.name)) names.push_back(row.name);
  return names;
}

// What `tool` prints for each of `names`, fed one per line; the name itself
// where the tool cannot read it. llvm-undname echoes each name, then prints its
// text (nothing when it cannot read it) and an empty line; c++filt prints one
// line per line, the line itself when it cannot read it.
std::vector<std::string> OracleTexts(const std::string& tool, const std::vector<std::string>& names,
                                     const TempFolder& folder) {
  const std::string input = folder.Path("names.txt");
  {
    std::ofstream out(input, std::ios::binary);
    for (const std::string& name : names) out << name << '\n';
  }
  const std::vector<std::string> lines =
      test::SplitLines(RunCommand(tool + " < " + ShellQuote(input) + " 2>/dev/null").output);
  std::vector<std::string> texts;
  size_t at = 0;
  for (const std::string& name : names) {
    if (tool != "llvm-undname") {
      texts.push_back(at < lines.size() ? lines[at++] : "");
      continue;
    }
    while (at < lines.size() && lines[at] != name) ++at;
    if (at + 1 >= lines.size()) break;
    const std::string& text = lines[at + 1];
    texts.push_back(text.empty() ? name : text);
    at += text.empty() ? 2 : 3;
  }
  return texts;
}

struct Comparison {
  size_t names = 0, same = 0;
};

// Compares what the list shows for each C++ name of `files` (its text, or the
// name where there is none) with what `tool` prints, and prints every difference.
Comparison CompareWithTool(const std::string& tool, const std::vector<std::string>& files, char prefix,
                           const TempFolder& folder) {
  std::vector<std::string> names;
  for (const std::string& file : files)
    for (std::string& name : CxxNames(file))
      if (name[0] == prefix) names.push_back(std::move(name));
  const std::vector<std::string> expected = OracleTexts(tool, names, folder);
  EXPECT_EQ(expected.size(), names.size()) << tool << " printed fewer texts than it was given names";
  Comparison result;
  for (size_t k = 0; k < names.size() && k < expected.size(); ++k) {
    size_t estimate = 0;
    const std::optional<std::string> text = Undecorate(names[k], &estimate);
    if (text) EXPECT_GE(estimate, text->size()) << names[k];  // the bound held is above the text
    const std::string shown = text.value_or(names[k]);
    ++result.names;
    if (shown == expected[k]) {
      ++result.same;
      continue;
    }
    std::printf("  differs: %s\n    %s: %s\n    shown: %s\n", names[k].c_str(), tool.c_str(), expected[k].c_str(),
                shown.c_str());
  }
  std::printf("  %s: %zu of %zu names the same\n", tool.c_str(), result.same, result.names);
  return result;
}

std::vector<std::string> Existing(std::vector<std::string> files) {
  std::vector<std::string> existing;
  for (std::string& file : files)
    if (std::filesystem::exists(file)) existing.push_back(std::move(file));
  return existing;
}

TEST(UndecorateCorpus, MsvcNamesAsLlvmUndnamePrintsThem) {
  if (!HaveTool("llvm-undname")) GTEST_SKIP() << "llvm-undname is not installed";
  TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  std::vector<std::string> files;
  const std::filesystem::path wine = "/usr/lib/i386-linux-gnu/wine/i386-windows";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(wine, error))
    if (entry.path().extension() == ".dll") files.push_back(entry.path().string());
  // A DLL of many shapes of C++ declarations, built by clang for the MSVC ABI.
  if (HaveTool("clang") && HaveTool("lld-link")) {
    for (const char* target : {"i686", "x86_64"}) {
      const std::string object = folder.Path(std::string("msvc_names_") + target + ".obj");
      const std::string dll = folder.Path(std::string("msvc_names_") + target + ".dll");
      const test::CommandResult built = RunCommand(
          std::string("clang --target=") + target + "-pc-windows-msvc -std=c++17 -O1 -fno-rtti -fno-exceptions -c " +
          ShellQuote(test::CompiledSource("msvc_names.cpp")) + " -o " + ShellQuote(object) +
          " 2>&1 && lld-link /dll /noentry /nodefaultlib /machine:" + (target[0] == 'i' ? "x86" : "x64") +
          " /out:" + ShellQuote(dll) + " " + ShellQuote(object) + " 2>&1");
      ASSERT_EQ(built.status, 0) << built.output;
      files.push_back(dll);
    }
  }
  if (files.empty()) GTEST_SKIP() << "no Wine DLLs and no clang to build one";
  const Comparison c = CompareWithTool("llvm-undname", files, '?', folder);
  EXPECT_GT(c.names, 0u);
  // At least 99.9% the same.
  EXPECT_GE(c.same * 1000, c.names * 999);
}

TEST(UndecorateCorpus, ItaniumNamesAsCxxFiltPrintsThem) {
  if (!HaveTool("c++filt")) GTEST_SKIP() << "c++filt is not installed";
  const std::vector<std::string> files = Existing({
      "/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll",
      "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll",
  });
  if (files.empty()) GTEST_SKIP() << "no MinGW libstdc++-6.dll";
  TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  const Comparison c = CompareWithTool("c++filt", files, '_', folder);
  EXPECT_GT(c.names, 0u);
  EXPECT_EQ(c.same, c.names);
}
#endif

}  // namespace
}  // namespace kestrivo
