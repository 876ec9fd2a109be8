#include "app/handlers.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/clipboard.h"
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

void ListCurrentFile(MainWindow& main) {
  ListFile(CurrentPath(), main.view, main.preciseCounts);
  main.view.ShowRows();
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
