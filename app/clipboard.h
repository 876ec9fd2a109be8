#pragma once
// The clipboard as plain text.

#include <string>

namespace kestrivo {

// Puts `bytes` (text in the ANSI code page, such as an export name) on the
// clipboard: CF_TEXT byte for byte, and CF_UNICODETEXT decoded with the ANSI
// code page. False, changing nothing, when the clipboard cannot be opened.
bool SetClipboardText(const std::string& bytes);
// The same for text the program made (copied rows): as UTF-16, and as plain
// text in the ANSI code page converted from it.
bool SetClipboardText(const std::wstring& text);

}  // namespace kestrivo
