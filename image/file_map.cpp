#include "image/file_map.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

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
  UnmapViewOfFile(data_);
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

namespace {

// A copy of `size` bytes at `bytes` in memory of the program's own (a section
// backed by the paging file), or null when there is no room for it. Not from
// operator new, and not VirtualAlloc: a file too large for the address space is
// a file that cannot be read, not the end of the program; and the hostile
// 64 MiB file's walk over a VirtualAlloc copy took 2.6-3.7 s of processor time
// under 32-bit Wine, over such a section 2.2-2.4 s, as over the mapped file
// itself (1.9-2.8 s; the bound is 3 s).
const uint8_t* OwnCopyOf(const void* bytes, size_t size) {
  const uint64_t wide = size;
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                      static_cast<DWORD>(wide), nullptr);
  if (section == nullptr) return nullptr;
  void* copy = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
  CloseHandle(section);  // the view keeps it
  if (copy != nullptr) std::memcpy(copy, bytes, size);
  return static_cast<const uint8_t*>(copy);
}

}  // namespace

// The file's bytes are copied into the program's own memory and the file is
// closed at once: Windows keeps a mapped file locked ("user-mapped section")
// against being overwritten or deleted for as long as a view of it exists, and
// the window keeps its listed file (and the DLLs the precise analysis read
// beside it) until the next listing; a developer rebuilding the DLL they look
// at must be able to replace it. The file is mapped only while it is copied.
std::shared_ptr<const FileMap> FileMap::Open(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return nullptr;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
    CloseHandle(file);
    return nullptr;
  }
  std::shared_ptr<FileMap> map(new FileMap());
  if (size.QuadPart == 0) {  // a zero-length file cannot be mapped; it simply has no bytes
    CloseHandle(file);
    return map;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);  // the mapping keeps the file open until the copy is made
  if (mapping == nullptr) return nullptr;
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  if (view == nullptr) return nullptr;
  const size_t bytes = static_cast<size_t>(size.QuadPart);
  map->data_ = OwnCopyOf(view, bytes);
  UnmapViewOfFile(view);
  if (map->data_ == nullptr) return nullptr;
  map->size_ = bytes;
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
