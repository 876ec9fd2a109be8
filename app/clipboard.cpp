/*
 * Puts text on the clipboard as both CF_TEXT and CF_UNICODETEXT, converting between the ANSI code
 * page and UTF-16 through the text helpers; each format gets its own movable global block.
 */
#include "app/clipboard.h"

#include <windows.h>

#include <cstring>

#include "app/text.h"

namespace kestrivo {
namespace {

// Hands `size` bytes to the clipboard as `format`; the clipboard owns them then.
void PutOnClipboard(UINT format, const void* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return;
  }
  std::memcpy(target, data, size);
  GlobalUnlock(memory);
  // On success the clipboard owns the block; only a refused handover leaves it for this code to
  // free.
  if (!SetClipboardData(format, memory)) GlobalFree(memory);
}

}  // namespace

bool SetClipboardText(const std::string& bytes) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  // The size counts the terminating NUL, which both text formats need.
  PutOnClipboard(CF_TEXT, bytes.c_str(), bytes.size() + 1);
  const std::wstring wide = WideFromAnsi(bytes);
  PutOnClipboard(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  CloseClipboard();
  return true;
}

bool SetClipboardText(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  PutOnClipboard(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  const std::string bytes = AnsiFromWide(text);
  PutOnClipboard(CF_TEXT, bytes.c_str(), bytes.size() + 1);
  CloseClipboard();
  return true;
}

}  // namespace kestrivo
