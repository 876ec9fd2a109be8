/*
 * Implements a COM drop target that accepts only CF_HDROP data. DragEnter and Drop record whether
 * the data carries files, Takes combines that with the window being enabled, and DropEffectFor
 * picks the offered effect from the keys held. Drop reads the paths, joins them into one UTF-8
 * text, queues it in dropped_ and posts kFilesDroppedMessage. The window later removes the text
 * with TakeDroppedText, oldest first.
 */
#include "app/drop_target.h"

#include <shellapi.h>

#include <vector>

#include "app/text.h"

namespace kestrivo {
namespace {

bool CarriesFiles(IDataObject* data) {
  if (!data) return false;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  return data->QueryGetData(&format) == S_OK;
}

std::vector<std::wstring> DroppedPaths(IDataObject* data) {
  std::vector<std::wstring> paths;
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  if (data->GetData(&format, &medium) != S_OK) return paths;
  if (HDROP drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // Index 0xFFFFFFFF asks for the file count rather than a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // A null buffer returns the name's length without its NUL; the string is sized to that, and
      // the second call is given size + 1 so the NUL fits.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
      DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
      paths.push_back(path);
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

}  // namespace

DWORD DropEffectFor(DWORD keyState, DWORD allowed) {
  const bool control = keyState & MK_CONTROL, shift = keyState & MK_SHIFT;
  DWORD wanted = DROPEFFECT_NONE;
  if (control && shift) {
    wanted = DROPEFFECT_NONE;
  } else if (control) {
    wanted = DROPEFFECT_COPY;
  } else if (shift) {
    wanted = DROPEFFECT_MOVE;
  } else {
    // With no key held, the first effect the source allows wins: for example, allowed = MOVE |
    // LINK gives MOVE.
    for (DWORD effect : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
      if (allowed & effect) return effect;
    }
  }
  return (allowed & wanted) ? wanted : DROPEFFECT_NONE;
}

std::string DroppedFilesText(const std::wstring* paths, size_t count) {
  // A single path gets no CR LF; two or more each get CR LF after them, including the last.
  if (count == 1) return Utf8FromWide(paths[0]);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += Utf8FromWide(paths[i]) + "\r\n";
  return text;
}

FileDropTarget::FileDropTarget(HWND window) : window_(window) {}

std::optional<std::string> FileDropTarget::TakeDroppedText() {
  if (dropped_.empty()) return std::nullopt;
  std::string text = std::move(dropped_.front());
  dropped_.pop_front();
  return text;
}

HRESULT FileDropTarget::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FileDropTarget::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

ULONG FileDropTarget::Release() {
  const LONG left = InterlockedDecrement(&references_);
  // The object starts at one reference, so the creator's final Release deletes it.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

bool FileDropTarget::Takes() const {
  // A disabled window is behind a modal box or dialog: it takes nothing.
  return dragHasFiles_ && IsWindowEnabled(window_);
}

HRESULT FileDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  dragHasFiles_ = CarriesFiles(data);
  *effect = Takes() ? DropEffectFor(keyState, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT FileDropTarget::DragOver(DWORD keyState, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  *effect = Takes() ? DropEffectFor(keyState, *effect) : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT FileDropTarget::DragLeave() {
  dragHasFiles_ = false;
  return S_OK;
}

HRESULT FileDropTarget::Drop(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  // Drop checks the data again rather than relying on DragEnter's answer, then clears the flag
  // because the drag ends here.
  dragHasFiles_ = CarriesFiles(data);
  *effect = Takes() ? DropEffectFor(keyState, *effect) : DROPEFFECT_NONE;
  dragHasFiles_ = false;
  if (*effect == DROPEFFECT_NONE) return S_OK;
  const std::vector<std::wstring> paths = DroppedPaths(data);
  if (paths.empty()) {
    *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  // Nothing more here: the drag source waits until this call returns.
  dropped_.push_back(DroppedFilesText(paths.data(), paths.size()));
  // If posting fails, no message will ever take the text, so it is removed again; the source is
  // still told the effect.
  if (!PostMessageW(window_, kFilesDroppedMessage, 0, 0)) dropped_.pop_back();
  return S_OK;
}

}  // namespace kestrivo
