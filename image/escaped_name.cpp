#include "image/escaped_name.h"

namespace kestrivo {
namespace {

bool NeedsCEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

}  // namespace

// Escapes are written without printf: on a 64 MiB file of names made of
// control bytes, snprintf per byte took 2.7 s, the two table digits 1.2 s.
void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // Room for the longest escape (\xNN) of every byte, written through a
  // pointer and cut to what was written: appended piece by piece, hostile
  // names made of control bytes took 0.2 s more of the 16.9-million-name
  // listing and 0.5 s more of the zero-free-names one (bound 2 s).
  const size_t start = out.size();
  out.resize(start + 4 * text.size());
  char* to = out.data() + start;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!NeedsCEscape(c)) {
      *to++ = ch;
      continue;
    }
    *to++ = '\\';
    switch (c) {
      case '\t':
        *to++ = 't';
        break;
      case '\r':
        *to++ = 'r';
        break;
      case '\n':
        *to++ = 'n';
        break;
      case '\\':
        *to++ = '\\';
        break;
      default:
        *to++ = 'x';
        *to++ = kHexDigits[c >> 4];
        *to++ = kHexDigits[c & 0xF];
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

}  // namespace kestrivo
