#pragma once
// Taking a Windows path apart: its file name and extension at the same
// positions as the shell's PathFindFileName and PathFindExtension, its folder,
// and file names compared without case as Windows compares them.

#include <string>

namespace kestrivo {

// The last component of `path`, with or without its extension; "" when the
// file-name part ends with a backslash (a folder such as C:\Tools\).
std::string FileNameOf(const std::string& path, bool withExtension);

// The extension of the last component, from its dot to the end, or "".
std::string ExtensionOf(const std::string& path);

// The folder part of a path (up to its last '\\' or '/'), or "." when it has none.
std::string FolderOf(const std::string& path);

// `text` with ASCII letters in lower case: DLL file names compare without case.
std::string LowerAscii(std::string text);

}  // namespace kestrivo
