#pragma once
// UTF-8 and UTF-16 where the program meets the Windows API: paths and texts are
// UTF-8 inside, the system's wide functions take UTF-16. The one converter of
// the program (file mapping, command line, window). Windows only.

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

namespace kestrivo {

// "" for "" and for bytes that are not UTF-8.
inline std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

// A lone surrogate becomes U+FFFD.
inline std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace kestrivo

#endif  // _WIN32
