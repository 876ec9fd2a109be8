#pragma once
// Export names written as text where one row must stay one line of cells:
// kestrivo-dump's tab-separated rows and the window's copied rows.

#include <string>
#include <string_view>

namespace kestrivo {

// Appends `text` to `out` with tab, CR, LF, backslash and the other control
// bytes written as C escapes (\t, \r, \n, \\, \xNN). Bytes from 0x80 up are
// the name's own (the DLL's code page) and pass unchanged.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace kestrivo
