// kestrivo-dump: prints the exports list of PE32 files, one line per row with
// the five column texts separated by tabs, exactly as the window shows them.
//
//   kestrivo-dump [--json] [--no-args] FILE...
//
// --json     one JSON object per row and line, with the file name
// --no-args  leave the argument estimate out (much faster on large DLLs)
// A file that cannot be opened is reported on standard error and the exit
// status is 1; the other files are still listed.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "argcount/stack_args.h"
#include "image/export_listing.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on
#endif

namespace {

// Output not yet written: a plain byte buffer that grows by doubling. Rows
// are appended a few bytes at a time, and std::string's append cost several
// times the copy itself.
class OutputBuffer {
 public:
  // Copies a cell's bytes: most are a few bytes long, where a call of memcpy
  // costs more than the copy, so up to 16 are moved in two overlapping words.
  static void CopyText(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    } else if (n > 16) {
      std::memcpy(to, from, n);
    }
  }

  // Room for `n` more bytes: write them at the pointer returned, then Commit.
  char* Reserve(size_t n) {
    if (bytes_.size() - used_ < n) Grow(n);
    return bytes_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  void Put(std::string_view text) {
    CopyText(Reserve(text.size()), text.data(), text.size());
    Commit(text.size());
  }
  void Put(char c) {
    *Reserve(1) = c;
    Commit(1);
  }
  size_t Size() const { return used_; }
  std::string_view View(size_t start, size_t length) const { return {bytes_.data() + start, length}; }
  void Truncate(size_t size) { used_ = size; }
  void WriteOut(std::FILE* to) {
    std::fwrite(bytes_.data(), 1, used_, to);
    used_ = 0;
  }

 private:
  // Out of line: the callers stay small enough to keep their values in registers.
  [[gnu::noinline]] void Grow(size_t n) { bytes_.resize(std::max(2 * bytes_.size(), used_ + n)); }

  std::vector<char> bytes_ = std::vector<char>(1 << 17);
  size_t used_ = 0;
};

void AppendJsonString(OutputBuffer& out, std::string_view text) {
  out.Put('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.Put('\\');
      out.Put(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // Names are bytes in the DLL's own code page: keep each byte visible as U+00XX.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out.Put(escaped);
    } else {
      out.Put(static_cast<char>(c));
    }
  }
  out.Put('"');
}

// Lays each row's text out in the output buffer as its cells arrive (the
// listing sets them left to right) and writes finished rows out in chunks, so
// memory stays flat however many rows a file has.
class StreamingView final : public kestrivo::ExportsView {
 public:
  StreamingView(std::string file, bool json) : file_(std::move(file)), json_(json) {}
  ~StreamingView() override { Flush(); }

  void ClearRows() override {
    open_ = false;
    cellsLaidOut_ = kColumns;
    count_ = 0;
  }
  int AppendRow(std::string_view text) override {
    FinishRow();
    if (out_.Size() >= kWriteChunk) Flush();
    rowStart_ = out_.Size();
    cellsLaidOut_ = 0;
    open_ = true;
    SetCellTextElsewhere(0, text);
    return count_++;
  }
  void SetCellText(int, int column, std::string_view text) override {
    if (column != cellsLaidOut_ || column == 0 || column >= kColumns) {
      SetCellTextElsewhere(column, text);
      return;
    }
    // The next cell of the open row, as the listing sets them: its tab and its
    // text in one go. Locals throughout: a store through char* could alias any
    // member, which the compiler would then load again after every byte.
    const size_t length = text.size();
    const size_t start = out_.Size() + 1;
    char* to = out_.Reserve(length + 1);
    *to = '\t';
    OutputBuffer::CopyText(to + 1, text.data(), length);
    out_.Commit(length + 1);
    cells_[column] = {start, length};
    cellsLaidOut_ = column + 1;
  }
  int RowCount() override { return count_; }
  void SetStatusText(int, std::string_view) override { Flush(); }
  void ShowError(std::string_view) override { failed_ = true; }

  bool Failed() const { return failed_; }
  // Ends the open row and writes out every finished one.
  void Flush() {
    FinishRow();
    out_.WriteOut(stdout);
  }

 private:
  static constexpr int kColumns = 5;
  static constexpr size_t kWriteChunk = 1 << 16;

  struct CellSpan {
    size_t start = 0, length = 0;  // in the output buffer
  };

  // Begins cell cellsLaidOut_ of the open row, empty.
  void StartCell() {
    if (cellsLaidOut_ > 0) out_.Put('\t');
    cells_[cellsLaidOut_] = {out_.Size(), 0};
  }

  std::string Cell(int column) const { return std::string(out_.View(cells_[column].start, cells_[column].length)); }

  // Every other case: the first cell, cells left out (they stay empty), a cell
  // set again (the row is laid out anew; the listing never does this). Kept
  // out of line, so that SetCellText stays a few instructions.
  [[gnu::noinline]] void SetCellTextElsewhere(int column, std::string_view text) {
    if (!open_ || column < 0 || column >= kColumns) return;
    if (column < cellsLaidOut_) {
      std::string cells[kColumns];
      const int laidOut = cellsLaidOut_;
      for (int k = 0; k < laidOut; ++k) cells[k] = k == column ? std::string(text) : Cell(k);
      out_.Truncate(rowStart_);
      cellsLaidOut_ = 0;
      for (int k = 0; k < laidOut; ++k) SetCellTextElsewhere(k, cells[k]);
      return;
    }
    while (cellsLaidOut_ < column) StartCell(), ++cellsLaidOut_;
    StartCell();
    out_.Put(text);
    cells_[column].length = text.size();
    cellsLaidOut_ = column + 1;
  }

  void FinishRow() {
    if (!open_) return;
    open_ = false;
    while (cellsLaidOut_ < kColumns) StartCell(), ++cellsLaidOut_;
    if (!json_) {
      out_.Put('\n');
      return;
    }
    std::string cells[kColumns];
    for (int k = 0; k < kColumns; ++k) cells[k] = Cell(k);
    out_.Truncate(rowStart_);
    out_.Put("{\"file\":");
    AppendJsonString(out_, file_);
    out_.Put(",\"ordinal\":");
    AppendJsonString(out_, cells[0]);
    out_.Put(",\"name\":");
    AppendJsonString(out_, cells[1]);
    out_.Put(",\"args\":");
    out_.Put(cells[2].empty() ? std::string_view("null") : std::string_view(cells[2]));
    out_.Put(",\"rva\":");
    AppendJsonString(out_, cells[3]);
    out_.Put(",\"offset\":");
    AppendJsonString(out_, cells[4]);
    out_.Put("}\n");
  }

  std::string file_;
  bool json_;
  OutputBuffer out_;  // finished rows not yet written, then the open row
  size_t rowStart_ = 0;
  CellSpan cells_[kColumns];
  int cellsLaidOut_ = kColumns;  // cells [0, cellsLaidOut_) of the open row are in out_; all when none is open
  bool open_ = false;
  bool failed_ = false;
  int count_ = 0;
};

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line, so that paths outside the ANSI code page survive.
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), n, nullptr, nullptr);
    args.push_back(utf8);
  }
  LocalFree(wide);
  (void)argc;
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // names are bytes; no newline translation
#endif
  // Rows are written in chunks of 64 KiB already: no second copy through stdio's buffer.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  bool json = false;
  bool estimateArgs = true;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const std::string& arg : Arguments(argc, argv)) {
    if (!optionsEnded && arg == "--") optionsEnded = true;
    else if (!optionsEnded && arg == "--json") json = true;
    else if (!optionsEnded && arg == "--no-args") estimateArgs = false;
    else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      std::puts("usage: kestrivo-dump [--json] [--no-args] FILE...");
      return 0;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestrivo-dump: unknown option '%s'\nusage: kestrivo-dump [--json] [--no-args] FILE...\n",
                   arg.c_str());
      return 2;
    } else files.push_back(arg);
  }
  if (files.empty()) {
    std::fputs("usage: kestrivo-dump [--json] [--no-args] FILE...\n", stderr);
    return 2;
  }

  int status = 0;
  kestrivo::ImageState state;
  kestrivo::QuickArgEstimator estimator;
  for (const std::string& file : files) {
    StreamingView view(file, json);
    kestrivo::ListExports(file, view, state, estimateArgs ? &estimator : nullptr);
    view.Flush();
    if (view.Failed()) {
      std::fflush(stdout);
      std::fprintf(stderr, "kestrivo-dump: cannot open '%s'\n", file.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}
