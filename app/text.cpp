/*
 * Converts between ANSI code page bytes, UTF-16 and UTF-8; the buffer-reusing overload does the
 * conversion and the others wrap it.
 */
#include "app/text.h"

#include <windows.h>

namespace kestrivo {

void WideFromAnsi(std::string_view bytes, std::wstring& wide) {
  // A byte becomes at most one UTF-16 unit.
  wide.resize(bytes.size());
  const int length = bytes.empty() ? 0
                                   : MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                         wide.data(), static_cast<int>(wide.size()));
  // A failed conversion returns 0, leaving `wide` empty.
  wide.resize(static_cast<size_t>(length));
}

std::wstring WideFromAnsi(const std::string& bytes) {
  std::wstring wide;
  WideFromAnsi(bytes, wide);
  return wide;
}

std::string Utf8FromAnsi(const std::string& bytes) { return Utf8FromWide(WideFromAnsi(bytes)); }

std::string AnsiFromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // The first call only measures the bytes needed and the second fills them; a length of 0 yields
  // an empty string.
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace kestrivo
