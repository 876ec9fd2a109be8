// The command-line lister as a user (or a script) runs it: output, messages on
// standard error and exit status.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "listing_helpers.h"
#include "pe_fixture.h"

namespace kestrivo::test {
namespace {

// Holds one finished run: standard output as read from the pipe, the whole standard-error file,
// and the exit code, which stays -1 when the shell did not exit normally (for example, killed by a
// signal).
struct DumpRun {
  std::string out, err;
  int status = -1;
};

// Runs `command` through the shell, its standard error into a file of its own
// (ctest runs the cases of this suite in parallel processes).
DumpRun RunShell(const std::string& command) {
  // mkstemp replaces the trailing XXXXXX in place, so the name must be writable. The descriptor is
  // closed at once because only the unique name is needed; the shell redirection reopens the file.
  std::string errFile = ::testing::TempDir() + "kestrivo-dump-stderr-XXXXXX";
  const int fd = mkstemp(errFile.data());
  if (fd >= 0) close(fd);
  DumpRun run;
  // Only standard output comes through the pipe. Standard error goes to the single-quoted
  // temporary path, so output and messages can be checked apart.
  FILE* pipe = popen((command + " 2>'" + errFile + "'").c_str(), "r");
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the shell and returns its wait status. The exit code is taken from that
  // status only when the process exited normally.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Read after pclose, when the child has finished writing. The file is removed afterwards, so
  // every run leaves nothing behind.
  run.err = ReadWholeFile(errFile);
  std::remove(errFile.c_str());
  return run;
}

// The lister's path is single-quoted so spaces survive. The args go to the shell as they are, so
// callers quote their own paths and may add a redirection such as "> out.json".
DumpRun Dump(const std::string& args) { return RunShell(std::string("'") + KESTRIVO_DUMP + "' " + args); }

// Wraps a path in single quotes so the shell passes spaces and non-ASCII bytes in it as one
// argument.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A reference DLL, with the tab-separated rows the lister is expected to print for it, one row per
// line.
const std::string kSsp = MingwRuntimeDll("libssp-0.dll");
const std::string kSspRows = std::string(KESTRIVO_TEST_DATA) + "/reference/mingw-dlls/libssp-0.dll.tsv";

// Each row of `rows` with `prefix` in front.
std::string Prefixed(const std::string& rows, const std::string& prefix) {
  // Only pieces that end in '\n' are copied; a final piece without a newline is dropped. Example:
  // rows "a\nb\n" with prefix "p\t" give "p\ta\np\tb\n".
  std::string out;
  size_t from = 0;
  for (size_t end; (end = rows.find('\n', from)) != std::string::npos; from = end + 1)
    out += prefix + rows.substr(from, end + 1 - from);
  return out;
}

class KestrivoDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process, named by its pid, so suites run in parallel processes do not
    // share files; TearDown removes it with all it holds.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("kestrivo-dump-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before any Dump reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(KestrivoDump, OutcomesAndExitStatuses) {
  const std::string text = Write("notes.txt", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  FixtureDll ordinalsOnly;
  // One function and no names, so the DLL has only ordinal exports.
  ordinalsOnly.functions = {{{0xC3}}};
  const std::string noNames = Write("ordinals.dll", BuildDll(ordinalsOnly).bytes);
  BuiltDll noTable = SimpleDll({{"f", {0xC3}}});
  // Zeroes the dword 4 bytes into the export directory entry; the lister then reports no export
  // table.
  noTable.Put32(noTable.exportEntry + 4, 0);
  const std::string noExports = Write("noexports.exe", noTable.bytes);
  const std::string empty = Write("empty.dll", {});
  // Used below to count rows, since each row ends with one newline.
  const std::string sspRows = ReadWholeFile(kSspRows);

  struct Case {
    const char* what;
    std::string args;
    int status;
    std::string errHas;  // "" when standard error must stay empty
    std::string out;
  };
  // Exit status 0 is a listing or a note, 1 is a file that could not be listed, and 2 is a usage
  // error. errHas need only appear somewhere in standard error.
  const Case cases[] = {
      {"a DLL", Quoted(kSsp), 0, "", ReadWholeFile(kSspRows)},
      {"a text file is not a PE image", Quoted(text), 1, text + ": not a PE image", ""},
      {"an empty file is not a PE image", Quoted(empty), 1, empty + ": not a PE image", ""},
      {"a folder cannot be opened", "/tmp", 1, "cannot open '/tmp'", ""},
      {"a missing file cannot be opened", "/nonexistent/file.dll", 1, "cannot open '/nonexistent/file.dll'", ""},
      {"ordinal exports only: a note, status 0", Quoted(noNames), 0, noNames + ": no named exports", ""},
      {"no export table: a note, status 0", Quoted(noExports), 0, noExports + ": no export table", ""},
      {"the others are listed after a failure", Quoted(text) + " " + Quoted(kSsp), 1, "not a PE image",
       Prefixed(ReadWholeFile(kSspRows), kSsp + "\t")},
      {"--work-counts: the same rows, the work on standard error", "--work-counts " + Quoted(kSsp), 0,
       "work: rows=" + std::to_string(std::count(sspRows.begin(), sspRows.end(), '\n')) + " texts-read=", sspRows},
      {"--help", "--help", 0, "", ""},
      {"no file is a usage error", "", 2, "usage:", ""},
      {"an unknown option is a usage error", "--bogus x", 2, "unknown option '--bogus'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DumpRun run = Dump(c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.errHas.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    // The help text is checked only for its usage line, not in full.
    if (std::string(c.what) == "--help")
      EXPECT_NE(run.out.find("usage: kestrivo-dump"), std::string::npos);
    else
      EXPECT_EQ(run.out, c.out);
  }
  const DumpRun version = Dump("--version");
  EXPECT_EQ(version.status, 0);
  // rfind from position 0 returns 0 only when the output starts with the text.
  EXPECT_EQ(version.out.rfind("kestrivo-dump ", 0), 0u) << version.out;
}

TEST_F(KestrivoDump, NoArgsLeavesTheColumnEmptyAndJsonCarriesTheSameValues) {
  const DumpRun plain = Dump("--no-args '" + kSsp + "'");
  ASSERT_EQ(plain.status, 0);
  // Rows are ordinal, name, argument count, RVA and file offset, separated by tabs; --no-args
  // leaves the third field empty.
  const std::string first = plain.out.substr(0, plain.out.find('\n'));
  EXPECT_EQ(first, "0001\t__chk_fail\t\t000015B0\t00000BB0");

  const DumpRun json = Dump("--json '" + kSsp + "'");
  ASSERT_EQ(json.status, 0);
  const std::string line = json.out.substr(0, json.out.find('\n'));
  EXPECT_EQ(line, "{\"file\":\"" + kSsp +
                      "\",\"ordinal\":\"0001\",\"name\":\"__chk_fail\",\"args\":0,\"rva\":\"000015B0\","
                      "\"offset\":\"00000BB0\"}");
  // One JSON object per line, so 13 newlines means 13 rows.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 13);
}

TEST_F(KestrivoDump, SeveralFilesStartEachRowWithThePathAsGrepDoes) {
  const std::string rows = ReadWholeFile(kSspRows);
  const std::string two = Quoted(kSsp) + " " + Quoted(kSsp);
  // With two files, each row starts with the path and a tab by default. --no-filename drops the
  // prefix, and --with-filename adds it even for one file.
  EXPECT_EQ(Dump(two).out, Prefixed(rows, kSsp + "\t") + Prefixed(rows, kSsp + "\t"));
  EXPECT_EQ(Dump("--no-filename " + two).out, rows + rows);
  EXPECT_EQ(Dump("--with-filename " + Quoted(kSsp)).out, Prefixed(rows, kSsp + "\t"));
  EXPECT_EQ(Dump(Quoted(kSsp)).out, rows);
}

TEST_F(KestrivoDump, NamesWithControlBytesStayOnOneLine) {
  const std::string path = Write(
      "odd.dll",
      SimpleDll(
          {{"tab\there", {0xC3}}, {"line\r\nbreak", {0xC3}}, {"back\\slash\x01\x7F", {0xC3}}, {"caf\xC3\xA9", {0xC3}}})
          .bytes);
  // Tab, CR, LF, backslash and bytes below 0x20 or equal to 0x7F are written as escapes, so each
  // name stays on one line. Bytes from 0x80 up pass through unchanged.
  const DumpRun tsv = Dump("--no-args " + Quoted(path));
  EXPECT_EQ(tsv.status, 0);
  EXPECT_EQ(tsv.out,
            "0001\ttab\\there\t\t00001000\t00000200\n"
            "0002\tline\\r\\nbreak\t\t00001010\t00000210\n"
            "0003\tback\\\\slash\\x01\\x7F\t\t00001020\t00000220\n"
            "0004\tcaf\xC3\xA9\t\t00001030\t00000230\n");
}

TEST_F(KestrivoDump, PreciseFollowsTheCodeWhereTheQuickEstimateReadsTheNextReturn) {
  // jmp +3 over the bytes of a "ret 16", then ret 8: the window search takes
  // the first return it decodes, the precise walk the one the jump reaches.
  const std::string path =
      Write("jumps.dll", SimpleDll({{"f", {0xEB, 0x03, 0xC2, 0x10, 0x00, 0xC2, 0x08, 0x00}}}).bytes);
  // The quick estimate finds the ret 16 the jump skips: 16 / 4 = 4 arguments. The precise walk
  // follows the jump to ret 8: 8 / 4 = 2.
  EXPECT_EQ(Dump(Quoted(path)).out, "0001\tf\t4\t00001000\t00000200\n");
  EXPECT_EQ(Dump("--precise " + Quoted(path)).out, "0001\tf\t2\t00001000\t00000200\n");
  // The .def line carries the byte count 8, the value the precise walk finds, and the ordinal
  // after @.
  EXPECT_EQ(Dump("--def " + Quoted(path)).out, "LIBRARY \"jumps.dll\"\nEXPORTS\n  f@8 @1\n");
}

TEST_F(KestrivoDump, JsonParsesBackWithTheNamesAndAUtf8Path) {
  const std::string path =
      Write("库 文件.dll", SimpleDll({{"a\"b\\c\td", {0x31, 0xC0, 0xC2, 0x08, 0x00}}, {"\xE9t\xE9", {0xC3}}}).bytes);
  // Output goes to a file so the parser below reads the lister's raw bytes, not a string rebuilt
  // in this process.
  const DumpRun json = Dump("--json " + Quoted(path) + " > '" + (dir_ / "out.json").string() + "'");
  ASSERT_EQ(json.status, 0) << json.err;
  // Python's json module as the independent parser: each line one object.
  const DumpRun parsed = RunShell(
      "python3 -c 'import json,sys\n"
      "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
      "  r = json.loads(line)\n"
      "  sys.stdout.buffer.write((\"|\".join([r[\"file\"], r[\"ordinal\"], r[\"name\"],"
      " str(r[\"args\"]), r[\"rva\"], r[\"offset\"]]) + \"\\n\").encode(\"utf-8\"))' '" +
      (dir_ / "out.json").string() + "'");
  // A non-zero status here means a line did not parse as JSON or a field was missing.
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  // Names are bytes of the DLL's code page: each byte from 0x80 up is U+00XX.
  EXPECT_EQ(parsed.out,
            path + "|0001|a\"b\\c\td|2|00001000|00000200\n" + path + "|0002|\xC3\xA9t\xC3\xA9|0|00001010|00000210\n");
}

TEST_F(KestrivoDump, DemangleUndecoratesTheNameColumnAndAddsAJsonField) {
  // A C++ name of each grammar, one that cannot be read, a C name.
  const std::string path = Write(
      "cxx.dll",
      SimpleDll({{"?get@A@@QAEHXZ", {0xC3}}, {"_ZN1A3getEv", {0xC3}}, {"?broken", {0xC3}}, {"Plain", {0xC3}}}).bytes);
  // Microsoft-style and Itanium names are both undecoded. A name that cannot be read and a plain C
  // name are shown unchanged.
  const DumpRun tsv = Dump("--demangle --no-args " + Quoted(path));
  EXPECT_EQ(tsv.status, 0);
  EXPECT_EQ(tsv.out,
            "0001\tpublic: int __thiscall A::get(void)\t\t00001000\t00000200\n"
            "0002\tA::get()\t\t00001010\t00000210\n"
            "0003\t?broken\t\t00001020\t00000220\n"
            "0004\tPlain\t\t00001030\t00000230\n");
  const DumpRun json = Dump("--demangle --json --no-args --no-filename " + Quoted(path));
  EXPECT_EQ(json.status, 0);
  const std::string file = "{\"file\":\"" + path + "\",";
  // "demangled" is added for each name that looks decorated, and is null when it cannot be read;
  // the C name gets no such field. With --no-args, args is null.
  EXPECT_EQ(json.out, file +
                          "\"ordinal\":\"0001\",\"name\":\"?get@A@@QAEHXZ\",\"demangled\":\"public: int __thiscall "
                          "A::get(void)\",\"args\":null,\"rva\":\"00001000\",\"offset\":\"00000200\"}\n" +
                          file +
                          "\"ordinal\":\"0002\",\"name\":\"_ZN1A3getEv\",\"demangled\":\"A::get()\",\"args\":null,"
                          "\"rva\":\"00001010\",\"offset\":\"00000210\"}\n" +
                          file +
                          "\"ordinal\":\"0003\",\"name\":\"?broken\",\"demangled\":null,\"args\":null,"
                          "\"rva\":\"00001020\",\"offset\":\"00000220\"}\n" +
                          file +
                          "\"ordinal\":\"0004\",\"name\":\"Plain\",\"args\":null,\"rva\":\"00001030\","
                          "\"offset\":\"00000230\"}\n");
  // Without the option the names are shown as the file has them.
  EXPECT_EQ(Dump("--no-args " + Quoted(path)).out.substr(0, 21), "0001\t?get@A@@QAEHXZ\t\t");
}

}  // namespace
}  // namespace kestrivo::test
#endif
