// kestrivo-dump: prints the exports list of PE files, one line per row with
// the five column texts separated by tabs, exactly as the window shows them.
// Run with --help for the options.

#include <cstdio>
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

// Keeps the open row's cells and writes each finished row into an output
// buffer, which goes to standard output in chunks, so memory stays flat
// however many rows a file has.
class StreamingView final : public kestrivo::ExportsView {
 public:
  // `precise`: the estimator of --precise, which JSON rows also ask for the convention.
  StreamingView(const Options& options, const std::string& path, kestrivo::PreciseArgEstimator* precise)
      : options_(options), path_(path), withFileName_(WithFileName(options)), precise_(precise) {}
  ~StreamingView() override { Flush(); }

  void ClearRows() override {
    open_ = false;
    count_ = 0;
  }
  int AppendRow(std::string_view text) override {
    FinishRow();
    open_ = true;
    laidOut_ = 0;
    if (!options_.json) {
      rowStart_ = out_.size();
      if (withFileName_) AppendEscaped(out_, path_), out_ += '\t';
      out_ += text;
      laidOut_ = 1;
    }
    if (options_.json) {
      for (std::string& cell : cells_) cell.clear();
      cells_[0].assign(text);
    }
    return count_++;
  }
  void SetCellText(int, int column, std::string_view text) override {
    if (!open_ || column < 0 || column >= kColumns) return;
    if (options_.json) {
      cells_[column].assign(text);
      return;
    }
    // A tab-separated row is laid out as its cells arrive left to right, as
    // the walk sets them, without a copy of its own (copying every cell first
    // cost 0.1 s on 16.9 million rows, bound 2 s); a cell set again or
    // out of order lays the row out anew.
    if (column < laidOut_) {
      ReplaceLaidOutCell(column, text);
      return;
    }
    for (; laidOut_ < column; ++laidOut_) out_ += '\t';
    if (column > 0) out_ += '\t';
    AppendCell(out_, column, text);
    laidOut_ = column + 1;
  }
  int RowCount() override { return count_; }
  void SetStatusText(int, std::string_view) override {}
  void ShowError(std::string_view) override {}

  // Ends the open row and writes out every finished one.
  void Flush() {
    FinishRow();
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 private:
  static constexpr int kColumns = 5;
  static constexpr size_t kWriteChunk = 1 << 16;

  static bool WithFileName(const Options& options) {
    if (options.withFileName == Options::kAuto) return options.files.size() > 1;
    return options.withFileName == Options::kAlways;
  }

  // The name is escaped (undecorated first with --demangle), the other cells
  // are the walk's own texts.
  void AppendCell(std::string& out, int column, std::string_view text) const {
    if (column != 1) {
      out += text;
      return;
    }
    const std::optional<std::string> undecorated =
        options_.demangle ? kestrivo::Undecorate(text) : std::optional<std::string>();
    AppendEscaped(out, undecorated ? std::string_view(*undecorated) : text);
  }

  // Cells of the open row are escaped, so tabs split them exactly.
  void ReplaceLaidOutCell(int column, std::string_view text) {
    std::string cell;
    AppendCell(cell, column, text);
    std::vector<std::string> fields;
    std::string_view row(out_.data() + rowStart_, out_.size() - rowStart_);
    for (size_t from = 0;;) {
      const size_t tab = row.find('\t', from);
      fields.emplace_back(row.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    fields[static_cast<size_t>(column + (withFileName_ ? 1 : 0))] = cell;
    out_.resize(rowStart_);
    for (size_t k = 0; k < fields.size(); ++k) out_ += (k > 0 ? "\t" : ""), out_ += fields[k];
  }

  void FinishRow() {
    if (!open_) return;
    open_ = false;
    if (options_.json) {
      AppendJsonRow();
    } else {
      for (; laidOut_ < kColumns; ++laidOut_) out_ += '\t';
      out_ += '\n';
    }
    if (out_.size() >= kWriteChunk) Flush();
  }

  void AppendJsonRow() {
    out_ += "{\"file\":";
    AppendJsonString(out_, path_, false);
    out_ += ",\"ordinal\":";
    AppendJsonString(out_, cells_[0], true);
    out_ += ",\"name\":";
    AppendJsonString(out_, cells_[1], true);
    if (options_.demangle && kestrivo::IsMangledCxxName(cells_[1])) {
      out_ += ",\"demangled\":";
      const std::optional<std::string> undecorated = kestrivo::Undecorate(cells_[1]);
      if (undecorated)
        AppendJsonString(out_, *undecorated, true);
      else
        out_ += "null";
    }
    out_ += ",\"args\":";
    out_ += cells_[2].empty() ? std::string_view("null") : std::string_view(cells_[2]);
    out_ += ",\"rva\":";
    AppendJsonString(out_, cells_[3], true);
    out_ += ",\"offset\":";
    AppendJsonString(out_, cells_[4], true);
    if (precise_ != nullptr) {
      // The row's number is its entry in the name table, as the walk reads it.
      const std::string_view convention =
          kestrivo::ConventionName(precise_->Answer(cells_[1], static_cast<uint32_t>(count_ - 1)).convention);
      out_ += ",\"convention\":";
      if (convention.empty())
        out_ += "null";
      else
        AppendJsonString(out_, convention, false);
    }
    out_ += "}\n";
  }

  const Options& options_;
  const std::string& path_;
  const bool withFileName_;
  kestrivo::PreciseArgEstimator* const precise_;
  std::string cells_[kColumns];  // JSON rows: laid out when the row ends
  size_t rowStart_ = 0;          // tab-separated rows: where the open row begins in out_
  int laidOut_ = 0;              // its cells [0, laidOut_) are there
  bool open_ = false;
  int count_ = 0;
  std::string out_;  // finished rows not yet written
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
bool DumpFile(const std::string& path, const Options& options, kestrivo::ImageState& state,
              kestrivo::ArgEstimator* estimator, kestrivo::PreciseArgEstimator* precise, uint64_t& rows) {
  StreamingView view(options, path, options.json && options.precise && options.estimateArgs ? precise : nullptr);
  const kestrivo::ListingOutcome outcome = kestrivo::ListExports(path, view, state, estimator);
  view.Flush();
  std::fflush(stdout);
  rows += static_cast<uint64_t>(outcome.rows);
  return ReportOutcome(path, outcome);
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
  kestrivo::QuickArgEstimator quick;
  // One precise analysis for the whole run: what it learnt of a DLL that
  // several files import is kept.
  kestrivo::PreciseArgEstimator precise;
  kestrivo::ArgEstimator* estimator = nullptr;
  if (options.estimateArgs) estimator = options.precise ? static_cast<kestrivo::ArgEstimator*>(&precise) : &quick;
  uint64_t rows = 0;
  for (const std::string& path : options.files) {
    const bool listed =
        options.def ? DefineFile(path, precise, rows) : DumpFile(path, options, state, estimator, &precise, rows);
    if (!listed) status = 1;
  }
  if (options.workCounts) PrintWorkCounts(rows);
  return status;
}
