/*
 * Finds the folder of the running program, gathers the files named on the command line into one
 * files-dropped text, makes that folder current, and ends the process on a fatal error.
 * FilesFromCommandLine resolves relative arguments against the current directory, so it must run
 * before MakeProgramDirectoryCurrent.
 */
#include "app/startup.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "app/drop_target.h"
#include "app/ui_texts.h"

namespace kestrivo {

std::wstring ProgramDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A name that does not fit comes back cut to the buffer's size, so length equal to the size
    // means retry with double the room (260, 520, 1040...).
    if (length < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  std::wstring path(buffer.data());
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string FilesFromCommandLine() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return {};
  std::vector<std::wstring> paths;
  for (int i = 1; i < count; ++i) {
    // The first call returns the size needed including the terminator; the second returns the
    // length without it, so only a length below that size is kept, and otherwise the raw argument
    // is used.
    const DWORD size = GetFullPathNameW(arguments[i], 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = size ? GetFullPathNameW(arguments[i], size, full.data(), nullptr) : 0;
    full.resize(length > 0 && length < size ? length : 0);
    paths.push_back(full.empty() ? std::wstring(arguments[i]) : full);
  }
  LocalFree(arguments);
  return paths.empty() ? std::string() : DroppedFilesText(paths.data(), paths.size());
}

void MakeProgramDirectoryCurrent() {
  std::wstring folder = ProgramDirectory();
  // "C:" alone would mean drive C's own current folder, not its root.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());
}

void FailAndExit(const char* messageUtf8) {
  wchar_t message[512];
  // A fixed buffer keeps this free of allocation; a message too long to convert shows as an empty
  // box.
  if (MultiByteToWideChar(CP_UTF8, 0, messageUtf8, -1, message, 512) == 0) message[0] = L'\0';
  MessageBoxW(nullptr, message, ui::kTitleWide, MB_ICONERROR | MB_TASKMODAL | MB_OK);
  // TerminateProcess, not exit(): the exit routines must not run.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  ExitProcess(static_cast<UINT>(-1));
}

}  // namespace kestrivo
