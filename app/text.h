#pragma once
// Text at the Win32 boundary. Inside, the program keeps UTF-8 (paths, its own
// texts) and raw bytes (export names); the W functions take UTF-16.
// WideFromUtf8 and Utf8FromWide come from image/wide_text.h.

#include <string>
#include <string_view>

#include "image/wide_text.h"

namespace kestrivo {

// Export names are bytes in the system's ANSI code page; this is how they show.
std::wstring WideFromAnsi(const std::string& bytes);
// The same into `wide`, whose buffer is reused (scans over millions of names).
void WideFromAnsi(std::string_view bytes, std::wstring& wide);
std::string Utf8FromAnsi(const std::string& bytes);
// Text the program made, for the clipboard's plain-text format.
std::string AnsiFromWide(const std::wstring& wide);

}  // namespace kestrivo
