// kestrivo-dump: prints the exports list of PE files, one line per row with
// the five column texts separated by tabs, exactly as the window shows them.
// Run with --help for the options.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argcount/names/mangled_names.h"
#include "argcount/def/module_definition.h"
#include "argcount/precise/precise_args.h"
#include "argcount/quick/quick_estimate.h"
#include "image/escaped_name.h"
#include "argcount/names/undecorate.h"
#include "image/export_listing.h"
#include "image/work_counts.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include "image/wide_text.h"
#endif

#ifndef KESTRIVO_VERSION
#define KESTRIVO_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: kestrivo-dump [OPTION]... FILE...\n"
    "Lists the named exports of PE files (DLL or EXE), one row per line:\n"
    "ordinal, name, stack arguments popped on return, RVA and file offset,\n"
    "separated by tabs. Control bytes in names are written as C escapes.\n"
    "\n"
    "  --json           one JSON object per row and line (with --precise, also the\n"
    "                   calling convention the code shows: cdecl, stdcall,\n"
    "                   fastcall, thiscall, or null)\n"
    "  --no-args        leave the argument column empty (much faster)\n"
    "  --demangle       C++ names undecorated (MSVC and Itanium), as llvm-undname\n"
    "                   and c++filt print them; with --json each C++ name gets a\n"
    "                   \"demangled\" field instead (null when it cannot be read)\n"
    "  --precise        the argument column from the precise analysis, which walks\n"
    "                   every path of the code and follows imports and forwarders\n"
    "                   (by default it is the quick estimate: the first return in\n"
    "                   100-byte windows from the export's address)\n"
    "  --def            write a module-definition (.def) file for each FILE instead,\n"
    "                   with the precise counts, for dlltool -k or lib\n"
    "  --with-filename  start each row with the file's path and a tab\n"
    "                   (the default when more than one FILE is given)\n"
    "  --no-filename    never start rows with the file's path\n"
    "  --work-counts    print on standard error how much work the listing did:\n"
    "                   rows, names and bytes read, section headers gone through,\n"
    "                   instructions decoded, Capstone calls (the tests bound them)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE was listed (also a PE image without named\n"
    "exports, noted on standard error), 1 when a FILE could not be opened or is\n"
    "not a PE image, 2 for a usage error.\n";

struct Options {
  bool json = false;
  bool estimateArgs = true;
  bool precise = false;
  bool demangle = false;
  bool def = false;
  bool workCounts = false;
  enum { kAuto, kAlways, kNever } withFileName = kAuto;
  std::vector<std::string> files;
};

// A name in tab-separated output: one row is always one line, so its control
// bytes are written as C escapes (AppendEscaped). JSON escapes have hex
// digits of their own, also written without printf.
using kestrivo::AppendEscaped;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case hex digits.
void AppendHexByte(std::string& out, unsigned char c) {
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

// A JSON string. `bytesAsLatin1`: export names are bytes in the DLL's code
// page, not UTF-8, so each byte from 0x80 up is written as U+00XX; paths are
// UTF-8 text and are written as they are.
void AppendJsonString(std::string& out, std::string_view text, bool bytesAsLatin1) {
  out += '"';
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && bytesAsLatin1)) {
          out += "\\u00";
          AppendHexByte(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

bool WithFileName(const Options& options) {
  if (options.withFileName == Options::kAuto) return options.files.size() > 1;
  return options.withFileName == Options::kAlways;
}

// Writes each row the walk hands it into an output buffer, which goes to
// standard output in chunks, so memory stays flat however many rows a file
// has. One printer per format, chosen once for the run (MakePrinter).
class RowPrinter : public kestrivo::ExportRows {
 public:
  explicit RowPrinter(const Options& options) : options_(options) {}
  ~RowPrinter() override { Flush(); }

  // The file whose rows come next.
  void BeginFile(const std::string& path) { path_ = &path; }

  // Writes out every finished row.
  void Flush() {
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 protected:
  static constexpr size_t kWriteChunk = 1 << 16;

  void EndRow() {
    if (out_.size() >= kWriteChunk) Flush();
  }

  const Options& options_;
  const std::string* path_ = nullptr;
  std::string out_;  // finished rows not yet written
};

// Tab-separated rows: the five column texts, the name escaped (undecorated
// first with --demangle), after the file's path when asked for.
class TsvPrinter final : public RowPrinter {
 public:
  explicit TsvPrinter(const Options& options) : RowPrinter(options), withFileName_(WithFileName(options)) {}

  void Row(const kestrivo::ListedExport& row) override {
    const kestrivo::RowTexts texts(row);
    if (withFileName_) AppendEscaped(out_, *path_), out_ += '\t';
    out_ += texts[0];
    out_ += '\t';
    const std::optional<std::string> undecorated =
        options_.demangle ? kestrivo::Undecorate(row.name) : std::optional<std::string>();
    AppendEscaped(out_, undecorated ? std::string_view(*undecorated) : row.name);
    for (int column = 2; column < kestrivo::RowTexts::kColumns; ++column) {
      out_ += '\t';
      out_ += texts[column];
    }
    out_ += '\n';
    EndRow();
  }

 private:
  const bool withFileName_;
};

// One JSON object per row and line.
class JsonPrinter final : public RowPrinter {
 public:
  // `precise`: the estimator of --precise, whose answer for the row just
  // estimated also gives the calling convention; null without --precise.
  JsonPrinter(const Options& options, kestrivo::PreciseArgEstimator* precise)
      : RowPrinter(options), precise_(precise) {}

  void Row(const kestrivo::ListedExport& row) override {
    const kestrivo::RowTexts texts(row);
    out_ += "{\"file\":";
    AppendJsonString(out_, *path_, false);
    out_ += ",\"ordinal\":";
    AppendJsonString(out_, texts[0], true);
    out_ += ",\"name\":";
    AppendJsonString(out_, row.name, true);
    if (options_.demangle && kestrivo::IsMangledCxxName(row.name)) {
      out_ += ",\"demangled\":";
      const std::optional<std::string> undecorated = kestrivo::Undecorate(row.name);
      if (undecorated)
        AppendJsonString(out_, *undecorated, true);
      else
        out_ += "null";
    }
    out_ += ",\"args\":";
    out_ += row.args ? texts[2] : std::string_view("null");
    out_ += ",\"rva\":";
    AppendJsonString(out_, texts[3], true);
    out_ += ",\"offset\":";
    AppendJsonString(out_, texts[4], true);
    if (precise_ != nullptr) {
      const std::string_view convention = kestrivo::ConventionName(precise_->LastConvention());
      out_ += ",\"convention\":";
      if (convention.empty())
        out_ += "null";
      else
        AppendJsonString(out_, convention, false);
    }
    out_ += "}\n";
    EndRow();
  }

 private:
  kestrivo::PreciseArgEstimator* const precise_;
};

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line, so that paths outside the ANSI code page survive.
  (void)argv;
  (void)argc;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(kestrivo::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// Says on standard error why `path` gave no rows; false when it could not be listed at all.
bool ReportOutcome(const std::string& path, const kestrivo::ListingOutcome& outcome) {
  switch (outcome.result) {
    case kestrivo::ListingOutcome::kCannotOpen:
      std::fprintf(stderr, "kestrivo-dump: cannot open '%s'\n", path.c_str());
      return false;
    case kestrivo::ListingOutcome::kNotPeImage:
      std::fprintf(stderr, "%s: not a PE image\n", path.c_str());
      return false;
    case kestrivo::ListingOutcome::kNoExportTable:
      std::fprintf(stderr, "%s: no export table\n", path.c_str());
      return true;
    case kestrivo::ListingOutcome::kNoNamedExports:
      std::fprintf(stderr, "%s: no named exports (only exports by ordinal, if any)\n", path.c_str());
      return true;
    case kestrivo::ListingOutcome::kListed:
      return true;
  }
  return true;
}

// Writes the .def text of one file, adding its exports to `rows`; false when it could not be read.
bool DefineFile(const std::string& path, kestrivo::PreciseArgEstimator& precise, uint64_t& rows) {
  const kestrivo::ModuleDefinition definition = kestrivo::DefineModule(path, precise);
  rows += static_cast<uint64_t>(definition.outcome.rows);
  if (definition.outcome.result == kestrivo::ListingOutcome::kListed)
    std::fwrite(definition.text.data(), 1, definition.text.size(), stdout);
  std::fflush(stdout);
  return ReportOutcome(path, definition.outcome);
}

// Lists one file, adding its rows to `rows`; false when it could not be listed
// (the reason is on standard error).
bool DumpFile(const std::string& path, RowPrinter& printer, kestrivo::ImageState& state,
              kestrivo::ArgEstimator* estimator, uint64_t& rows) {
  printer.BeginFile(path);
  const kestrivo::ListingOutcome outcome = kestrivo::ListExports(path, printer, state, estimator);
  printer.Flush();
  std::fflush(stdout);
  rows += static_cast<uint64_t>(outcome.rows);
  return ReportOutcome(path, outcome);
}

// The estimators of the mode asked for, built once for the run: none with
// --no-args, the quick estimate by default, the precise analysis with
// --precise and for .def files. One precise analysis serves the whole run:
// what it learnt of a DLL that several files import is kept.
struct Estimators {
  explicit Estimators(const Options& options) {
    if (options.def || (options.precise && options.estimateArgs))
      precise = std::make_unique<kestrivo::PreciseArgEstimator>();
    else if (options.estimateArgs)
      quick = std::make_unique<kestrivo::QuickArgEstimator>();
  }
  // What the listing's argument column comes from; null with --no-args.
  kestrivo::ArgEstimator* ForListing() const {
    return quick ? static_cast<kestrivo::ArgEstimator*>(quick.get()) : precise.get();
  }

  std::unique_ptr<kestrivo::QuickArgEstimator> quick;
  std::unique_ptr<kestrivo::PreciseArgEstimator> precise;
};

std::unique_ptr<RowPrinter> MakePrinter(const Options& options, kestrivo::PreciseArgEstimator* precise) {
  if (options.json) return std::make_unique<JsonPrinter>(options, precise);
  return std::make_unique<TsvPrinter>(options);
}

// The work of the whole run, one "name=count" pair after the other on one line.
void PrintWorkCounts(uint64_t rows) {
  const kestrivo::WorkCounts& w = kestrivo::workCounts;
  std::fprintf(stderr,
               "work: rows=%llu texts-read=%llu text-bytes-read=%llu sections-looked-at=%llu "
               "lookup-names-read=%llu windows-searched=%llu instructions-decoded=%llu capstone-calls=%llu "
               "answers-made=%llu functions-walked=%llu instructions-walked=%llu names-undecorated=%llu "
               "undecorated-bytes=%llu\n",
               static_cast<unsigned long long>(rows), static_cast<unsigned long long>(w.textsRead),
               static_cast<unsigned long long>(w.textBytesRead), static_cast<unsigned long long>(w.sectionsLookedAt),
               static_cast<unsigned long long>(w.lookupNamesRead), static_cast<unsigned long long>(w.windowsSearched),
               static_cast<unsigned long long>(w.instructionsDecoded), static_cast<unsigned long long>(w.capstoneCalls),
               static_cast<unsigned long long>(w.answersMade), static_cast<unsigned long long>(w.functionsWalked),
               static_cast<unsigned long long>(w.instructionsWalked),
               static_cast<unsigned long long>(w.namesUndecorated),
               static_cast<unsigned long long>(w.undecoratedBytes));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // names are bytes; no newline translation
#endif
  Options options;
  bool optionsEnded = false;
  for (const std::string& arg : Arguments(argc, argv)) {
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-')
      options.files.push_back(arg);
    else if (arg == "--")
      optionsEnded = true;
    else if (arg == "--json")
      options.json = true;
    else if (arg == "--no-args")
      options.estimateArgs = false;
    else if (arg == "--precise")
      options.precise = true;
    else if (arg == "--demangle")
      options.demangle = true;
    else if (arg == "--def")
      options.def = true;
    else if (arg == "--with-filename")
      options.withFileName = Options::kAlways;
    else if (arg == "--no-filename")
      options.withFileName = Options::kNever;
    else if (arg == "--work-counts")
      options.workCounts = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::puts("kestrivo-dump " KESTRIVO_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "kestrivo-dump: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (options.files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  int status = 0;
  kestrivo::ImageState state;
  const Estimators estimators(options);
  const std::unique_ptr<RowPrinter> printer = MakePrinter(options, estimators.precise.get());
  uint64_t rows = 0;
  for (const std::string& path : options.files) {
    const bool listed = options.def ? DefineFile(path, *estimators.precise, rows)
                                    : DumpFile(path, *printer, state, estimators.ForListing(), rows);
    if (!listed) status = 1;
  }
  if (options.workCounts) PrintWorkCounts(rows);
  return status;
}
