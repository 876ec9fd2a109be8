#include "app/open_dialog.h"

#include <commdlg.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "app/text.h"
#include "app/ui_texts.h"

namespace kestrivo {
namespace {

constexpr size_t kPathCapacity = 32768;  // the longest path Windows has

std::wstring CurrentDirectory() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

std::wstring DialogFilterFromText(const std::string& filterUtf8) {
  std::wstring filter = WideFromUtf8(filterUtf8);
  while (!filter.empty() && iswspace(filter.back())) filter.pop_back();
  if (filter.size() < 2 || filter.compare(filter.size() - 2, 2, L"||") != 0) filter += L"||";
  for (wchar_t& c : filter) {
    if (c == L'|') c = L'\0';
  }
  return filter;
}

namespace {

// What the open and the save dialog ask alike: their owner, the filter with
// its first pair chosen, and the file-name buffer, which starts with `name`.
OPENFILENAMEW FileDialogRequest(HWND owner, const std::wstring& filter, const std::wstring& name,
                                std::vector<wchar_t>& file) {
  file.assign(kPathCapacity, L'\0');
  name.copy(file.data(), std::min(name.size(), kPathCapacity - 1));
  OPENFILENAMEW request = {};
  request.lStructSize = sizeof request;
  request.hwndOwner = owner;
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  return request;
}

}  // namespace

bool ShowOpenDialog(OpenDialog& dialog, HWND owner, const std::wstring& startAt) {
  const std::wstring filter = DialogFilterFromText(ui::kOpenFilter);
  std::vector<wchar_t> file;
  OPENFILENAMEW request = FileDialogRequest(owner, filter, startAt, file);
  // No OFN_NOCHANGEDIR: the chosen file's folder becomes the current directory.
  request.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  // The dialog may move the current directory while the user browses, and
  // systems differ in what they leave behind. Settle it: a cancelled dialog
  // changes nothing, an accepted one leaves the chosen file's folder current.
  const std::wstring before = CurrentDirectory();
  if (!GetOpenFileNameW(&request)) {
    SetCurrentDirectoryW(before.c_str());
    return false;
  }
  dialog.fileName = file.data();
  SetCurrentDirectoryW(dialog.fileName.substr(0, request.nFileOffset).c_str());
  return true;
}

bool ShowSaveDefinitionDialog(HWND owner, const std::wstring& suggested, std::wstring& chosen) {
  const std::wstring filter = DialogFilterFromText(ui::kDefinitionFilter);
  std::vector<wchar_t> file;
  OPENFILENAMEW request = FileDialogRequest(owner, filter, suggested, file);
  request.lpstrDefExt = L"def";
  request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&request)) return false;
  chosen = file.data();
  return true;
}

}  // namespace kestrivo
