#include "image/file_map.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include "image/wide_text.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrivo {

FileMap::~FileMap() {
  if (!owned_ || data_ == nullptr) return;
#ifdef _WIN32
  VirtualFree(const_cast<uint8_t*>(data_), 0, MEM_RELEASE);
#else
  munmap(const_cast<uint8_t*>(data_), size_);
#endif
}

std::shared_ptr<const FileMap> FileMap::Borrow(std::span<const uint8_t> bytes) {
  std::shared_ptr<FileMap> map(new FileMap());
  map->data_ = bytes.data();
  map->size_ = bytes.size();
  return map;
}

#ifdef _WIN32

// The file is read whole into the program's own memory and closed at once,
// not mapped: Windows keeps a mapped file locked ("user-mapped section")
// against being overwritten or deleted for as long as a view of it exists, and
// the window keeps its listed file (and the DLLs the precise analysis read
// beside it) until the next listing. A developer rebuilding the DLL they look
// at must be able to replace it. Reading costs the copy's memory and, for the
// 64 MiB hostile file, some 40 ms more than mapping it.
std::shared_ptr<const FileMap> FileMap::Open(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return nullptr;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
    CloseHandle(file);
    return nullptr;
  }
  std::shared_ptr<FileMap> map(new FileMap());
  if (size.QuadPart == 0) {  // an empty file simply has no bytes
    CloseHandle(file);
    return map;
  }
  // Straight from the system, not from operator new: a file too large for the
  // address space is a file that cannot be read, not the end of the program.
  void* copy = VirtualAlloc(nullptr, static_cast<size_t>(size.QuadPart), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (copy == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  // Another program may be writing the file: take what it holds now, and no
  // more than the size it had when it was opened.
  size_t done = 0;
  const size_t total = static_cast<size_t>(size.QuadPart);
  while (done < total) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(total - done, size_t{1} << 24));
    if (!ReadFile(file, static_cast<uint8_t*>(copy) + done, chunk, &read, nullptr) || read == 0) break;
    done += read;
  }
  CloseHandle(file);
  if (done == 0) {
    VirtualFree(copy, 0, MEM_RELEASE);
    return nullptr;
  }
  DWORD previous = 0;
  VirtualProtect(copy, total, PAGE_READONLY, &previous);
  map->data_ = static_cast<const uint8_t*>(copy);
  map->size_ = done;
  map->owned_ = true;
  return map;
}

std::string SystemModuleFolder() {
  // A 32-bit image's forwarders lead to 32-bit system DLLs: SysWOW64 on 64-bit
  // Windows, System32 on 32-bit Windows (where the WOW64 call fails).
  wchar_t buffer[MAX_PATH];
  UINT n = GetSystemWow64DirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return Utf8FromWide(std::wstring_view(buffer, n));
}

#else

std::shared_ptr<const FileMap> FileMap::Open(const std::string& path) {
  if (path.empty()) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<FileMap> map(new FileMap());
  if (st.st_size == 0) {
    ::close(fd);
    return map;
  }
  void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) return nullptr;
  map->data_ = static_cast<const uint8_t*>(view);
  map->size_ = static_cast<size_t>(st.st_size);
  map->owned_ = true;
  return map;
}

std::string SystemModuleFolder() { return {}; }

#endif

}  // namespace kestrivo
