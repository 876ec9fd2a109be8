#include "app/text.h"

#include <windows.h>

namespace kestrivo {

std::wstring WideFromAnsi(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromAnsi(const std::string& bytes) { return Utf8FromWide(WideFromAnsi(bytes)); }

}  // namespace kestrivo
