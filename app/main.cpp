// Kestrivo: lists the named exports of a PE file (PE32 or PE32+) dropped on its window.

#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/handlers.h"
#include "app/list_commands.h"
#include "app/main_window.h"
#include "app/window_procedure.h"
#include "app/startup.h"
#include "app/ui_texts.h"

// Every allocation of the program comes through here, so running out of memory
// can name the number of bytes asked for before the process ends.
void* operator new(std::size_t size) {
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  char message[128];
  std::snprintf(message, sizeof message, kestrivo::ui::kOutOfMemoryFormat, static_cast<unsigned long long>(size));
  kestrivo::FailAndExit(message);
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace kestrivo;
  OleInitialize(nullptr);
  const std::string named = FilesFromCommandLine();
  MakeProgramDirectoryCurrent();
  HWND window = CreateMainWindow(instance);
  if (!window) FailAndExit(ui::kNoMainWindow);
  // A file named on the command line is listed at once, as if it were dropped.
  if (MainWindow* main = MainWindowOf(window); main && !named.empty()) OnFileDropped(*main, named);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (FindDialogMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  OleUninitialize();
  return 0;
}
