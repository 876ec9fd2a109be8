// Writes the seed corpora of the fuzz targets into a folder, so that no binary
// seed needs to live in the repository:
//
//   make_seeds OUT_DIR [REAL_DLL...]
//
// OUT_DIR/listing: fixture DLLs (returns of every kind, code without a return,
// forwarders to a.dll and b.dll, to a missing DLL, to the file itself, a cycle)
// and cut-down copies of real DLLs: a few of their exports with the first bytes
// of each function's real code.
// OUT_DIR/disassembly: the real functions' code behind the target's 4-byte header.
// OUT_DIR/text: return lines and Windows paths.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pe_fixture.h"

using namespace kestrivo;
using kestrivo::test::BuildDll;
using kestrivo::test::FixtureDll;
using kestrivo::test::ForwardingDll;
using kestrivo::test::SimpleDll;

namespace {

using Bytes = std::vector<uint8_t>;

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Joined(const std::vector<Bytes>& files) {
  Bytes out;
  for (size_t k = 0; k < files.size(); ++k) {
    if (k > 0) out.insert(out.end(), fuzz::kDllSeparator.begin(), fuzz::kDllSeparator.end());
    out.insert(out.end(), files[k].begin(), files[k].end());
  }
  return out;
}

struct RealExport {
  std::string name;
  Bytes code;
};

// A few exports of a real DLL, spread over its name table, with 256 bytes of
// each function's code taken from its file offset.
std::vector<RealExport> SampleExports(const std::string& path, size_t wanted) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz::CheckingView view;
  ImageState state;
  ImageFile image = ImageFile::FromMap(FileMap::Borrow(file));
  ListExports(image, path, view, state, nullptr);
  std::vector<RealExport> sample;
  if (view.rows.empty()) return sample;
  const size_t step = std::max<size_t>(1, view.rows.size() / wanted);
  for (size_t i = 0; i < view.rows.size() && sample.size() < wanted; i += step) {
    const size_t offset = std::stoul(view.rows[i].offset, nullptr, 16);
    if (offset >= file.size()) continue;
    const size_t n = std::min<size_t>(256, file.size() - offset);
    sample.push_back({view.rows[i].name, Bytes(file.begin() + offset, file.begin() + offset + n)});
  }
  return sample;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: make_seeds OUT_DIR [REAL_DLL...]\n", stderr);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  for (const char* sub : {"listing", "disassembly", "text", "names", "undecorate"})
    std::filesystem::create_directories(out / sub);
  int n = 0;
  auto listing = [&](const Bytes& b) { Write(out / "listing" / ("seed-" + std::to_string(n++)), b); };

  // Returns of every kind, no return at all, a value on the window's last line.
  const Bytes ret8 = {0x55, 0x89, 0xE5, 0x5D, 0xC2, 0x08, 0x00, 0x90};
  listing(SimpleDll({{"Ret8", ret8},
                     {"Ret", {0xC3, 0x90}},
                     {"Far", {0xCA, 0x08, 0x00, 0x90}},
                     {"Iret", {0xCF, 0x90}},
                     {"RepRet", {0xF3, 0xC3, 0x90}},
                     {"Locked", {0xF0, 0x01, 0x02, 0xC2, 0x04, 0x00, 0x90}}})
              .bytes);
  Bytes slide(300, 0x90);
  slide.insert(slide.end(), {0xC2, 0x10, 0x00, 0x90});
  listing(SimpleDll({{"Slide", slide}, {"Nothing", Bytes(120, 0x40)}}).bytes);
  Bytes lastLine(97, 0x90);
  lastLine.insert(lastLine.end(), {0xC2, 0x08, 0x00, 0x90});
  listing(SimpleDll({{"LastLine", lastLine}, {"Undecodable", {0x0F, 0x05, 0xC2, 0x08, 0x00}}}).bytes);

  // A 64-bit (PE32+) file: its own optional header and section table place.
  FixtureDll wide;
  wide.pe32Plus = true;
  wide.functions = {{ret8}, {{0xC3}}, {{}, "a.Func"}};
  wide.names = {{"Ret8", 0}, {"Ret", 1}, {"Forwarded", 2}};
  listing(BuildDll(wide).bytes);

  // Forwarders: to a.dll by name and by ordinal, to b.dll, to a missing DLL, to
  // the listed file itself, and a cycle a.dll -> b.dll -> a.dll.
  const Bytes ret12 = {0x55, 0x89, 0xE5, 0x5D, 0xC2, 0x0C, 0x00, 0x90};
  const Bytes listed = ForwardingDll({{"Own", ""},
                                      {"ToA", "a.Func"},
                                      {"ToAByOrdinal", "a.#1"},
                                      {"ToB", "B.Func"},
                                      {"Missing", "nowhere.Func"},
                                      {"Self", "listed.Own"},
                                      {"SelfLoop", "listed.SelfLoop"},
                                      {"Cycle", "a.Loop"}},
                                     ret12)
                           .bytes;
  const Bytes a = ForwardingDll({{"Func", ""}, {"Loop", "b.Loop"}, {"Chain", "b.Func"}}, ret12).bytes;
  const Bytes b = ForwardingDll({{"Func", ""}, {"Loop", "a.Loop"}}, ret12).bytes;
  listing(Joined({listed, a, b}));
  listing(Joined({listed, a}));

  // Cut-down real DLLs.
  int d = 0, t = 0;
  for (int k = 2; k < argc; ++k) {
    std::vector<std::pair<std::string, Bytes>> exports;
    for (const RealExport& e : SampleExports(argv[k], 12)) {
      exports.push_back({e.name, e.code});
      Bytes code = {0x64, 0x19, 0x00, 0x10};  // size bound 6500, start 0, range 1024
      code.insert(code.end(), e.code.begin(), e.code.end());
      Write(out / "disassembly" / ("seed-" + std::to_string(d++)), code);
    }
    if (!exports.empty()) listing(SimpleDll(exports).bytes);
  }
  const Bytes synthetic[] = {{0x64, 0x00, 0x00, 0x02, 0x55, 0x89, 0xE5, 0x5D, 0xC2, 0x08, 0x00, 0x90},
                             {0xC8, 0x00, 0x00, 0x04, 0x0F, 0x05, 0xC3},
                             {0xE8, 0x03, 0x00, 0x01, 0xF0, 0xF0, 0x66, 0xC2, 0x00, 0x01, 0x90, 0xC3}};
  for (const Bytes& s : synthetic) Write(out / "disassembly" / ("seed-" + std::to_string(d++)), s);

  const std::string texts[] = {std::string("\x01retn 0008h\r", 12),
                               std::string("\x02retn 0008h\0retn ", 17),
                               std::string("\x00RETN 12H\0h", 11),
                               std::string("\x01"
                                           "C:\\Windows\\System32\\user32.dll"),
                               std::string("\x01"
                                           "C:\\Tools\\"),
                               std::string("\x01\\\\server\\share\\a.b c.dll"),
                               std::string("\x03\xB0\xA1rEt\xC3\x80"
                                           "abc\0ret",
                                           12),
                               std::string("\x01"
                                           "FFFFFFFF")};
  for (const std::string& s : texts) Write(out / "text" / ("seed-" + std::to_string(t++)), Bytes(s.begin(), s.end()));
  // Names separated by zero bytes, each after the byte that picks its .def kind.
  using namespace std::string_literals;  // names hold zero bytes
  const std::string names[] = {
      "\x04Sleep@4\0\x00@Fast@12\0\x08_CreateFileA@28\0\x01Table\0\x02Moved"s,
      "\x0c?f1@A@@QAEHH@Z\0\x10?h3@@YGXPAHP6GHH_J@Z10@Z\0\x00??$tm@N@@YGNNN@Z"s,
      "\x0c_ZNK2ns1B1gEP1AS2_RKS1_\0\x00_ZN1A4PickIdEET_S1_PS1_i\0\x00_ZNSt6vectorIiSaIiEE9push_backERKi"s,
      "\x00"
      "DATA\0\x00with space\0\x00quote\"in\0\x00odd@123"s};
  int m = 0;
  for (const std::string& s : names) Write(out / "names" / ("seed-" + std::to_string(m++)), Bytes(s.begin(), s.end()));
  // One C++ name each, of the shapes the two grammars take.
  const std::string cxxNames[] = {
      "??0?$basic_ostream@DU?$char_traits@D@std@@@std@@QAE@PAV?$basic_streambuf@DU?$char_traits@D@std@@@1@_N@Z",
      "?_Internal_assign@_Concurrent_vector_base_v4@details@Concurrency@@IAEXABV123@IP6AXPAXI@ZP6AX1PBXI@Z4@Z",
      "?Move2@Shape@geometry@@QAEHPQPoint@2@HP812@BEHH@Z@Z",
      "??_7exception@@6B@",
      "?g_callback@@3P6AXH@ZA",
      "_ZNKSt7__cxx118time_getIwSt19istreambuf_iteratorIwSt11char_traitsIwEEE15_M_extract_nameES4_S4_RiPPKwjRSt8ios_"
      "baseRSt12_Ios_Iostate",
      "_ZTCSd0_Si",
      "_ZGTtNSt16invalid_argumentC1ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
      "_ZSt7getlineIcSt11char_traitsIcESaIcEERSt13basic_istreamIT_T0_ES7_RSbIS4_S5_T1_ES4_",
      "_Z1f1AIiiE1AIS0_S0_E1AIS2_S2_E",
  };
  int u = 0;
  for (const std::string& s : cxxNames)
    Write(out / "undecorate" / ("seed-" + std::to_string(u++)), Bytes(s.begin(), s.end()));
  std::printf("seeds: %d listing, %d disassembly, %d text, %d names, %d undecorate\n", n, d, t, m, u);
  return 0;
}
