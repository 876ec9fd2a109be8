// kestrivo-precise: the precise argument analysis beside the quick estimate,
// for measuring one against the other on whole DLLs.
//
//   kestrivo-precise [--system DIR]... [--no-quick] [--time] [--only NAME] FILE...
//
// One line per named export: file name, export name, precise slots, the kind
// of the precise answer (code, noreturn, data, forwarder, unknown), and the
// quick estimate (empty with --no-quick). DIR is searched after each file's
// own folder for the DLLs that imports and forwarders name.

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "argcount/module_finder.h"
#include "argcount/precise_args.h"
#include "image/export_listing.h"

namespace {

class RowCollector final : public kestrivo::ExportsView {
 public:
  void ClearRows() override { rows.clear(); }
  int AppendRow(std::string_view text) override {
    rows.emplace_back();
    rows.back().ordinal = text;
    return static_cast<int>(rows.size()) - 1;
  }
  void SetCellText(int row, int column, std::string_view text) override {
    kestrivo::ExportRow& r = rows[static_cast<size_t>(row)];
    (column == 1 ? r.name : column == 2 ? r.args : column == 3 ? r.rva : r.offset) = text;
  }
  int RowCount() override { return static_cast<int>(rows.size()); }
  void SetStatusText(int, std::string_view) override {}
  void ShowError(std::string_view) override { failed = true; }

  std::vector<kestrivo::ExportRow> rows;
  bool failed = false;
};

const char* KindName(const kestrivo::PreciseAnswer& a) {
  switch (a.kind) {
    case kestrivo::PreciseAnswer::Code: return a.returns ? "code" : "noreturn";
    case kestrivo::PreciseAnswer::Data: return "data";
    case kestrivo::PreciseAnswer::Forwarder: return "forwarder";
    case kestrivo::PreciseAnswer::Unknown: return "unknown";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> systemFolders, files;
  bool quick = true, timing = false;
  std::string only;
  kestrivo::PreciseLimits limits;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--system" && i + 1 < argc) systemFolders.push_back(argv[++i]);
    else if (arg == "--no-quick") quick = false;
    else if (arg == "--time") timing = true;
    else if (arg == "--only" && i + 1 < argc) only = argv[++i];
    else if (arg == "--callee-budget" && i + 1 < argc) limits.calleeInstructions = std::atoi(argv[++i]);
    else if (arg == "--export-budget" && i + 1 < argc) limits.exportInstructions = std::atoi(argv[++i]);
    else if (arg == "--depth" && i + 1 < argc) limits.maxDepth = std::atoi(argv[++i]);
    else files.push_back(arg);
  }
  if (files.empty()) {
    std::fputs("usage: kestrivo-precise [--system DIR]... [--no-quick] [--time] [--only NAME] FILE...\n", stderr);
    return 2;
  }
  kestrivo::PreciseArgEstimator precise(systemFolders, limits);
  int status = 0;
  double preciseSeconds = 0;
  for (const std::string& file : files) {
    RowCollector view;
    kestrivo::ImageState state;
    kestrivo::ListingOptions options;
    options.estimateArgs = quick;
    options.findModule = kestrivo::FolderModuleFinder(
        [&] {
          std::vector<std::string> folders{kestrivo::FolderOf(file)};
          folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
          return folders;
        }());
    kestrivo::ListExports(file, view, state, options);
    if (view.failed) {
      std::fprintf(stderr, "kestrivo-precise: cannot open '%s'\n", file.c_str());
      status = 1;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    precise.BeginListing(kestrivo::FileMap::Open(file), file);
    std::vector<kestrivo::PreciseAnswer> answers;
    answers.reserve(view.rows.size());
    if (!only.empty()) std::erase_if(view.rows, [&](const kestrivo::ExportRow& row) { return row.name != only; });
    for (const kestrivo::ExportRow& row : view.rows) answers.push_back(precise.Answer(row.name));
    preciseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string base = file.substr(file.find_last_of("\\/") + 1);
    for (size_t k = 0; k < view.rows.size(); ++k) {
      std::printf("%s\t%s\t%d\t%s\t%s\n", base.c_str(), view.rows[k].name.c_str(), answers[k].stackBytes / 4,
                  KindName(answers[k]), view.rows[k].args.c_str());
    }
  }
  if (timing)
    std::fprintf(stderr, "precise analysis: %.3f s, %llu instructions decoded\n", preciseSeconds,
                 static_cast<unsigned long long>(precise.InstructionsDecoded()));
  return status;
}
