// kestrivo-precise: the precise argument analysis beside the quick estimate,
// for measuring one against the other on whole DLLs.
//
//   kestrivo-precise [--system DIR]... [--no-quick] [--summary] [--time] [--only NAME] FILE...
//
// One line per named export: file name, export name, precise slots, the kind
// of the precise answer (code, noreturn, data, forwarder, unknown), and the
// quick estimate (empty with --no-quick). DIR is searched after each file's
// own folder for the DLLs that imports and forwarders name. --summary prints
// only how many rows of each kind a file has (the bounds test times that).

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "argcount/loader/module_finder.h"
#include "argcount/precise/precise_args.h"
#include "argcount/quick/quick_estimate.h"
#include "image/file_name.h"
#include "image/export_listing.h"

namespace {

// code, noreturn, data, forwarder, unknown
int KindIndex(const kestrivo::PreciseAnswer& a) {
  return a.kind == kestrivo::PreciseAnswer::Kind::kCode ? (a.returns ? 0 : 1) : static_cast<int>(a.kind) + 1;
}

// Prints each row as the walk hands it over: nothing of a listing is kept,
// so memory stays flat however long its names are.
class PreciseRows final : public kestrivo::ExportRows {
 public:
  PreciseRows(kestrivo::PreciseArgEstimator& precise, std::string file, std::string only, bool summary)
      : precise_(precise), file_(std::move(file)), only_(std::move(only)), summary_(summary) {}
  ~PreciseRows() override {
    Flush();
    if (summary_)
      std::printf("%s\t%lld rows\t%lld code\t%lld noreturn\t%lld data\t%lld forwarder\t%lld unknown\n", file_.c_str(),
                  rows_, kinds_[0], kinds_[1], kinds_[2], kinds_[3], kinds_[4]);
  }
  void Flush() {
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

  void Row(const kestrivo::ListedExport& row) override;

 private:
  kestrivo::PreciseArgEstimator& precise_;
  std::string file_, only_, out_;
  bool summary_;
  long long rows_ = 0;
  long long kinds_[5] = {};
};

const char* KindName(const kestrivo::PreciseAnswer& a) {
  switch (a.kind) {
    case kestrivo::PreciseAnswer::Kind::kCode:
      return a.returns ? "code" : "noreturn";
    case kestrivo::PreciseAnswer::Kind::kData:
      return "data";
    case kestrivo::PreciseAnswer::Kind::kForwarder:
      return "forwarder";
    case kestrivo::PreciseAnswer::Kind::kUnknown:
      return "unknown";
  }
  return "";
}

void PreciseRows::Row(const kestrivo::ListedExport& row) {
  ++rows_;
  if (!summary_ && !only_.empty() && row.name != only_) return;
  const kestrivo::PreciseAnswer answer = precise_.Answer(row.name, static_cast<uint32_t>(row.nameIndex));
  if (summary_) {
    ++kinds_[KindIndex(answer)];
    return;
  }
  // Written in 64 KiB chunks: hostile files have millions of rows.
  const std::string slots = std::to_string(answer.stackBytes / 4);
  const kestrivo::RowTexts texts(row);
  for (std::string_view cell :
       {std::string_view(file_), row.name, std::string_view(slots), std::string_view(KindName(answer)), texts[2]}) {
    out_.append(cell);
    out_ += '\t';
  }
  out_.back() = '\n';
  if (out_.size() >= (1 << 16)) Flush();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> systemFolders, files;
  bool quick = true, timing = false, summary = false;
  std::string only;
  kestrivo::PreciseLimits limits;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--system" && i + 1 < argc)
      systemFolders.push_back(argv[++i]);
    else if (arg == "--no-quick")
      quick = false;
    else if (arg == "--time")
      timing = true;
    else if (arg == "--summary")
      summary = true;
    else if (arg == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (arg == "--callee-budget" && i + 1 < argc)
      limits.calleeInstructions = std::atoi(argv[++i]);
    else if (arg == "--export-budget" && i + 1 < argc)
      limits.exportInstructions = std::atoi(argv[++i]);
    else if (arg == "--depth" && i + 1 < argc)
      limits.maxDepth = std::atoi(argv[++i]);
    else
      files.push_back(arg);
  }
  if (files.empty()) {
    std::fputs("usage: kestrivo-precise [--system DIR]... [--no-quick] [--summary] [--time] [--only NAME] FILE...\n",
               stderr);
    return 2;
  }
  kestrivo::PreciseArgEstimator precise(systemFolders, limits);
  int status = 0;
  double preciseSeconds = 0;
  for (const std::string& file : files) {
    const std::string base = file.substr(file.find_last_of("\\/") + 1);
    const auto start = std::chrono::steady_clock::now();
    // One mapping of the file for the walk and the analysis, as in kestrivo-dump.
    kestrivo::ImageFile image = kestrivo::ImageFile::Open(file);
    precise.BeginListing(image.Map(), file);
    {
      PreciseRows view(precise, base, only, summary);
      kestrivo::ImageState state;
      std::vector<std::string> folders{kestrivo::FolderOf(file)};
      folders.insert(folders.end(), systemFolders.begin(), systemFolders.end());
      kestrivo::QuickArgEstimator quickEstimator(kestrivo::FolderModuleFinder(folders));
      const kestrivo::ListingOutcome outcome =
          kestrivo::ListExports(image, file, view, state, quick ? &quickEstimator : nullptr);
      if (outcome.result == kestrivo::ListingOutcome::kCannotOpen) {
        std::fprintf(stderr, "kestrivo-precise: cannot open '%s'\n", file.c_str());
        status = 1;
      }
    }
    preciseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (timing)
    std::fprintf(stderr, "listing with the precise analysis: %.3f s, %llu instructions decoded\n", preciseSeconds,
                 static_cast<unsigned long long>(precise.InstructionsDecoded()));
  return status;
}
