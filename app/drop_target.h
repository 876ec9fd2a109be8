#pragma once
// The window's OLE drop target: accepts lists of files (CF_HDROP) and nothing
// else. A drop only takes the dropped paths (as UTF-8), keeps their text and
// posts its window kFilesDroppedMessage; the window's own message loop then
// raises the files-dropped event with it. So the drag source is released at
// once, and the listing (or its error box) runs outside the drop notification.
// While a modal box or dialog disables the window, every drag sees "no drop".

#include <windows.h>
#include <ole2.h>

#include <deque>
#include <optional>
#include <string>

namespace kestrivo {

// The effect offered for a drag with `keyState` (MK_CONTROL, MK_SHIFT) when the
// source allows `allowed`: no key: copy, else move, else link; Ctrl: copy;
// Shift: move; Ctrl+Shift: none. An effect the source does not allow is none.
DWORD DropEffectFor(DWORD keyState, DWORD allowed);

// The text of one files-dropped event: a single path as it is; several paths
// each followed by CR LF.
std::string DroppedFilesText(const std::wstring* paths, size_t count);

// Posted once per drop; the window takes the text with TakeDroppedText.
constexpr UINT kFilesDroppedMessage = WM_APP + 1;

class FileDropTarget : public IDropTarget {
 public:
  // The target of drops on `window`.
  explicit FileDropTarget(HWND window);

  // The text of the oldest drop not yet taken, or nothing.
  std::optional<std::string> TakeDroppedText();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

 private:
  virtual ~FileDropTarget() = default;
  // Whether the drag carries files and the window takes them now.
  bool Takes() const;

  LONG references_ = 1;
  bool dragHasFiles_ = false;
  HWND window_;
  // Drops posted to the window and not yet taken, oldest first.
  std::deque<std::string> dropped_;
};

}  // namespace kestrivo
