#include "app/handlers.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/clipboard.h"
#include "app/list_commands.h"
#include "app/listing.h"
#include "app/main_window.h"
#include "app/text.h"
#include "image/file_name.h"

namespace kestrivo {

void OnMainWindowCreated(MainWindow& main) {
  // A refused registration only means that drops do nothing.
  RegisterDropTarget(main);
  // The disassembler is linked into the program: there is no module to write.
}

void OnMainWindowResized(MainWindow& main) {
  // The list fills the client area above the status bar, from its place at
  // (-1, 0), whatever the frame and caption take.
  RECT client = {}, bar = {};
  GetClientRect(main.window, &client);
  GetWindowRect(main.statusBar, &bar);
  MapWindowPoints(nullptr, main.window, reinterpret_cast<POINT*>(&bar), 2);
  SetOuterWidth(main.list, client.right + 1);
  SetOuterHeight(main.list, bar.top);
}

void OnFileDropped(MainWindow& main, const std::string& text) {
  CurrentPath() = text;
  main.view.SetStatusText(1, FileNameOf(CurrentPath(), true));
  ListCurrentFile(main);
}

PreciseArgEstimator& PreciseAnalysisOf(MainWindow& main) {
  if (!main.precise) main.precise = std::make_unique<PreciseArgEstimator>();
  return *main.precise;
}

// Why a listing is empty, in the status bar's last part; with rows, which
// argument counts column 2 shows.
const char* OutcomeText(const ListingOutcome& outcome, bool precise) {
  switch (outcome.result) {
    case ListingOutcome::kCannotOpen:
      return "无法打开文件";
    case ListingOutcome::kNotPeImage:
      return "不是 PE 文件";
    case ListingOutcome::kNoExportTable:
      return "没有导出表";
    case ListingOutcome::kNoNamedExports:
      return "只有序号导出, 没有函数名";
    case ListingOutcome::kListed:
      break;
  }
  return ArgumentModeText(precise);
}

void ListCurrentFile(MainWindow& main) {
  const ListingOutcome outcome =
      ListFile(CurrentPath(), main.view, main.preciseCounts ? &PreciseAnalysisOf(main) : nullptr);
  main.view.ShowRows();
  // After every listing: the rows now in the list, the file's format (none
  // when it is no PE image) and why the list is empty, if it is.
  main.view.SetStatusText(3, std::to_string(main.view.RowCount()));
  const bool hasFormat = outcome.result >= ListingOutcome::kNoExportTable;
  main.view.SetStatusText(4, !hasFormat ? "" : outcome.format == ImageFormat::kPe32Plus ? "PE32+" : "PE32");
  main.view.SetStatusText(5, OutcomeText(outcome, main.preciseCounts));
}

void OnExportsListDoubleClicked(MainWindow& main, int, int, int) {
  if (!ShowOpenDialog(main)) return;
  const std::string path = DialogFileName(main);
  OnFileDropped(main, path);
}

void OnExportsListClicked(MainWindow& main) {
  const std::string name = CellText(main, SelectedRow(main), 1);
  if (name.empty()) {
    SetCaption(main, "Kestrivo");
    return;
  }
  // The name is bytes in the ANSI code page; the caption is built in UTF-8.
  SetCaption(main, Utf8FromAnsi(name) + " 已复制");
  SetClipboardText(name);
}

}  // namespace kestrivo
