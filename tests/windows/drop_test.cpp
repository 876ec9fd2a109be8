// Dropping files on the main window: the drop effects, what is refused, and
// what one file, several files, an unreadable file, a Chinese file name and a
// very large export table do to the list and the status bar.

#include <windows.h>
#include <ole2.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/text.h"
#include "gui_test_support.h"
#include "hostile_files.h"
#include "image/work_counts.h"
#include "pe_fixture.h"

namespace kestrivo::test {
namespace {

using DropTest = MainWindowTest;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

constexpr DWORD kCopy = DROPEFFECT_COPY, kMove = DROPEFFECT_MOVE, kLink = DROPEFFECT_LINK;

std::vector<std::vector<std::string>> ReferenceRows(const std::string& tsvUnixPath) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(WindowsPathOf(tsvUnixPath));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST_F(DropTest, EffectFollowsModifierKeysAndWhatTheSourceAllows) {
  struct Case {
    DWORD keys, allowed, expected;
  } cases[] = {
      {0, kCopy | kMove | kLink, kCopy},
      {0, kMove | kLink, kMove},
      {0, kLink, kLink},
      {0, DROPEFFECT_NONE, DROPEFFECT_NONE},
      {MK_CONTROL, kCopy | kMove | kLink, kCopy},
      {MK_CONTROL, kMove | kLink, DROPEFFECT_NONE},
      {MK_SHIFT, kCopy | kMove | kLink, kMove},
      {MK_SHIFT, kCopy | kLink, DROPEFFECT_NONE},
      {MK_CONTROL | MK_SHIFT, kCopy | kMove | kLink, DROPEFFECT_NONE},
  };
  IDropTarget* target = MainDropTarget();
  ASSERT_NE(target, nullptr);
  IDataObject* files = NewFileDataObject({TestDllPath()});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys " << c.keys << " allowed " << c.allowed);
    DWORD effect = c.allowed;
    EXPECT_EQ(target->DragEnter(files, c.keys | MK_LBUTTON, {10, 10}, &effect), S_OK);
    EXPECT_EQ(effect, c.expected);
    effect = c.allowed;
    EXPECT_EQ(target->DragOver(c.keys | MK_LBUTTON, {12, 12}, &effect), S_OK);
    EXPECT_EQ(effect, c.expected);
    target->DragLeave();
  }
  files->Release();
}

TEST_F(DropTest, RefusedDropsRaiseNoEvent) {
  const std::string before = CurrentPath();
  // Ctrl and Shift together, or a source that allows no effect.
  EXPECT_EQ(DropFiles({TestDllPath()}, MK_CONTROL | MK_SHIFT), DROPEFFECT_NONE);
  EXPECT_EQ(DropFiles({TestDllPath()}, MK_CONTROL, kMove), DROPEFFECT_NONE);

  // Text is not a list of files.
  IDropTarget* target = MainDropTarget();
  IDataObject* text = NewFileDataObject({"just some text"}, true);
  DWORD effect = kCopy | kMove | kLink;
  target->DragEnter(text, MK_LBUTTON, {10, 10}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = kCopy | kMove | kLink;
  target->DragOver(MK_LBUTTON, {10, 10}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = kCopy | kMove | kLink;
  target->Drop(text, 0, {10, 10}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  text->Release();

  EXPECT_EQ(CurrentPath(), before);
  EXPECT_EQ(StatusText(1), "");
  EXPECT_EQ(ListItemCount(), 0);
}

TEST_F(DropTest, DroppedDllIsListedRowForRow) {
  ASSERT_EQ(DropFiles({TestDllPath()}), kCopy);
  EXPECT_EQ(CurrentPath(), TestDllPath());
  EXPECT_EQ(StatusText(1), "libgcc_s_dw2-1.dll");
  EXPECT_EQ(StatusText(3), std::to_string(kTestDllNamedExports));
  ASSERT_EQ(ListItemCount(), kTestDllNamedExports);

  const auto reference = ReferenceRows(KESTRIVO_TEST_DATA "/reference/mingw-dlls/libgcc_s_dw2-1.dll.tsv");
  ASSERT_EQ(reference.size(), static_cast<size_t>(kTestDllNamedExports));
  for (int row = 0; row < kTestDllNamedExports; ++row) {
    ASSERT_EQ(reference[static_cast<size_t>(row)].size(), 5u);
    for (int column = 0; column < 5; ++column) {
      EXPECT_EQ(ListCellText(row, column), reference[static_cast<size_t>(row)][static_cast<size_t>(column)])
          << "row " << row << " column " << column;
    }
  }
}

TEST_F(DropTest, TwoFilesGiveOneEventAndOneMessage) {
  ASSERT_EQ(DropFiles({TestDllPath()}), kCopy);
  ASSERT_EQ(ListItemCount(), kTestDllNamedExports);

  const std::string other = WindowsPathOf("/usr/lib/gcc/i686-w64-mingw32/12-win32/libssp-0.dll");
  DialogWatch watch(PressOk);
  EXPECT_EQ(DropFiles({TestDllPath(), other}), kCopy);
  // Both paths reached one handler call, each followed by CR LF.
  EXPECT_EQ(CurrentPath(), TestDllPath() + "\r\n" + other + "\r\n");
  ASSERT_EQ(watch.Seen().size(), 1u);
  EXPECT_EQ(watch.Seen()[0].caption, "信息：");
  EXPECT_EQ(watch.Seen()[0].text, "无法读取文件内容");
  EXPECT_EQ(ListItemCount(), 0);
  // The part shows the last name followed by the CR LF (drawn as blanks).
  EXPECT_EQ(StatusText(1).substr(0, 12), "libssp-0.dll");
  EXPECT_EQ(StatusText(1).size(), 14u);
  // The count is the list's: 0 rows, and the reason beside it.
  EXPECT_EQ(StatusText(3), "0");
  EXPECT_EQ(StatusText(4), "");
  EXPECT_EQ(StatusText(5), "一次只能打开一个文件");
}

// The drop notification only takes the text and returns: the drag source is
// released before anything is listed, and the error box of a folder or of two
// files comes afterwards from the window's own message loop, where it takes
// keyboard input.
TEST_F(DropTest, DropReturnsAtOnceAndItsErrorBoxFollowsFromTheMessageLoop) {
  const std::string folder = FreshTempFolder("kestrivo-dropped-folder");
  const std::string other = WindowsPathOf("/usr/lib/gcc/i686-w64-mingw32/12-win32/libssp-0.dll");
  const struct Case {
    std::vector<std::string> paths;
    std::string text;
  } cases[] = {
      {{folder}, folder},
      {{TestDllPath(), other}, TestDllPath() + "\r\n" + other + "\r\n"},
  };
  IDropTarget* target = MainDropTarget();
  ASSERT_NE(target, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.paths.size() << " path(s)");
    bool released = false;
    std::vector<bool> releasedWhenShown;
    DialogWatch watch([&](HWND dialog) {
      releasedWhenShown.push_back(released);
      PressEnter(dialog);
    });
    const std::string before = CurrentPath();
    IDataObject* data = NewFileDataObject(c.paths, false, &released);
    POINTL point = {100, 100};
    DWORD effect = kCopy;
    target->DragEnter(data, MK_LBUTTON, point, &effect);
    effect = kCopy;
    target->DragOver(MK_LBUTTON, point, &effect);
    effect = kCopy;
    EXPECT_EQ(target->Drop(data, 0, point, &effect), S_OK);
    EXPECT_EQ(effect, kCopy);
    // Nothing of the drop ran inside the notification.
    EXPECT_EQ(CurrentPath(), before);
    EXPECT_TRUE(watch.Seen().empty());
    data->Release();
    EXPECT_TRUE(released);

    // The loop raises the event once, with the drop's text; Enter closes the box.
    EXPECT_TRUE(PumpUntil([&] { return !watch.Seen().empty() && !DialogOpen(); }, 5000));
    PumpMessages(200);
    ASSERT_EQ(watch.Seen().size(), 1u);
    EXPECT_EQ(releasedWhenShown, std::vector<bool>{true});
    EXPECT_EQ(watch.Seen()[0].caption, "信息：");
    EXPECT_EQ(watch.Seen()[0].text, "无法读取文件内容");
    EXPECT_FALSE(DialogOpen());
    EXPECT_EQ(CurrentPath(), c.text);
    EXPECT_EQ(ListItemCount(), 0);
  }
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(DropTest, MissingFileShowsTheErrorBoxAndItsName) {
  DialogWatch watch(PressOk);
  DropFiles({"Z:\\no\\such\\folder\\missing.dll"});
  ASSERT_EQ(watch.Seen().size(), 1u);
  EXPECT_EQ(watch.Seen()[0].caption, "信息：");
  EXPECT_EQ(watch.Seen()[0].text, "无法读取文件内容");
  EXPECT_EQ(StatusText(1), "missing.dll");
  EXPECT_EQ(ListItemCount(), 0);
  EXPECT_TRUE(IsWindow(window_));
}

TEST_F(DropTest, TextFileAfterDllEmptiesTheListQuietlyAndSaysWhy) {
  ASSERT_EQ(DropFiles({TestDllPath()}), kCopy);
  EXPECT_EQ(StatusText(4), "PE32");
  EXPECT_EQ(StatusText(5), "参数: 快速");
  const std::string folder = FreshTempFolder("kestrivo-text");
  const std::string notes = folder + "\\notes.txt";
  ASSERT_TRUE(WriteFileUtf8(notes, {'h', 'e', 'l', 'l', 'o', '\r', '\n'}));
  DialogWatch watch(PressOk);
  DropFiles({notes});
  PumpMessages(100);
  EXPECT_TRUE(watch.Seen().empty());
  EXPECT_EQ(ListItemCount(), 0);
  EXPECT_EQ(StatusText(1), "notes.txt");
  // The count is the list's, 0; no format; the reason in the last part.
  EXPECT_EQ(StatusText(3), "0");
  EXPECT_EQ(StatusText(4), "");
  EXPECT_EQ(StatusText(5), "不是 PE 文件");
}

TEST_F(DropTest, SixtyFourBitDllListsItsRowsAsPe32Plus) {
  const std::string dll = "Z:\\usr\\lib\\gcc\\x86_64-w64-mingw32\\12-posix\\libgcc_s_seh-1.dll";
  ASSERT_EQ(DropFiles({dll}), kCopy);
  EXPECT_EQ(StatusText(1), "libgcc_s_seh-1.dll");
  ASSERT_GT(ListItemCount(), 100);
  EXPECT_EQ(StatusText(3), std::to_string(ListItemCount()));
  EXPECT_EQ(StatusText(4), "PE32+");
  EXPECT_EQ(StatusText(5), "参数: 快速");
  // No 64-bit convention has the callee pop its arguments.
  for (int row = 0; row < ListItemCount(); ++row) ASSERT_EQ(ListCellText(row, 2), "0") << row;
}

TEST_F(DropTest, FileWithChineseNameOpens) {
  const std::string folder = FreshTempFolder("kestrivo 测试");
  const std::string copy = folder + "\\导出函数.dll";
  ASSERT_TRUE(CopyFileUtf8(TestDllPath(), copy));
  ASSERT_EQ(DropFiles({copy}), kCopy);
  EXPECT_EQ(CurrentPath(), copy);
  EXPECT_EQ(StatusText(1), "导出函数.dll");
  EXPECT_EQ(ListItemCount(), kTestDllNamedExports);
  EXPECT_EQ(StatusText(3), std::to_string(kTestDllNamedExports));
  EXPECT_EQ(ListCellText(0, 1), "_Unwind_Backtrace");
}

// A file named outside Wine, with Chinese characters and spaces in its folder and
// its name: the program is handed the same characters, through a drop and
// through the open dialog. (Without the zh_CN.UTF-8 locale generated, Wine reads
// UTF-8 names as ASCII with the high bit dropped: "标本 测试.dll" becomes
// "f\x07f\x1C, f5\x0Bh/\x15.dll", shown as "f f, f5h/.dll", and cannot be opened.)
TEST_F(DropTest, ChineseNameWithSpacesMadeOutsideWineArrivesUnchanged) {
  const std::string folder = WindowsPathOf(KESTRIVO_UNIX_NAMED) + "\\测试 目录";
  const std::string path = folder + "\\导出 函数.dll";
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(WideFromUtf8(folder + "\\*.dll").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    names.push_back(Utf8FromWide(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names, std::vector<std::string>{"导出 函数.dll"});

  ASSERT_EQ(DropFiles({path}), kCopy);
  EXPECT_EQ(StatusText(1), "导出 函数.dll");
  EXPECT_EQ(ListItemCount(), kTestDllNamedExports);

  // Another file in between, so that the dialog's listing shows.
  ASSERT_EQ(DropFiles({WindowsPathOf("/usr/lib/gcc/i686-w64-mingw32/12-win32/libssp-0.dll")}), kCopy);
  ASSERT_NE(ListItemCount(), kTestDllNamedExports);
  {
    DialogWatch watch(ChooseFile(path));
    PostMessageW(ExportsList(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, 300));
    PostMessageW(ExportsList(), WM_LBUTTONUP, 0, MAKELPARAM(100, 300));
    EXPECT_TRUE(PumpUntil([&] { return ListItemCount() == kTestDllNamedExports; }, 5000));
  }
  EXPECT_EQ(CurrentPath(), path);
  EXPECT_EQ(CurrentDirectory(), folder);
}

// A drop's listing costs about what the engine's own walk over the file costs:
// the list keeps 4 bytes a row and asks for the texts of the rows it draws
// only. Checked in processor time against the engine listing the same file in
// this process, and in rows read: every row once by the walk and once for the
// list's checkpoints, and the drawn rows from their checkpoint.
TEST_F(DropTest, TwoHundredThousandRowsShowAtTheCostOfTheEnginesWalk) {
  // 200,000 names over 65,536 functions (the ordinal table is 16-bit), each
  // function "ret 8".
  constexpr int kNames = 200000, kFunctions = 65536;
  FixtureDll dll;
  dll.functions.assign(kFunctions, FixtureFunction{{0xC2, 0x08, 0x00}, {}, false});
  for (int i = 0; i < kNames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", i);
    dll.names.push_back({name, static_cast<uint16_t>(i % kFunctions)});
  }
  const std::string path = FreshTempFolder("kestrivo-large") + "\\large.dll";
  ASSERT_TRUE(WriteFileUtf8(path, BuildDll(dll).bytes));
  // The thread's processor time is counted in clock ticks of 10-16 ms.
  const double engine = std::max(EngineListingCpuMilliseconds(path, 3), 16.0);

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuMilliseconds();
  const uint64_t rowsReadBefore = workCounts.textsRead;
  ASSERT_EQ(DropFiles({path}), kCopy);
  ASSERT_EQ(ListItemCount(), kNames);
  UpdateWindow(window_);
  UpdateWindow(ExportsList());
  const double cpu = ThreadCpuMilliseconds() - cpuStart;
  const uint64_t rowsRead = workCounts.textsRead - rowsReadBefore;
  std::printf(
      "[   INFO   ] %d rows listed and drawn in %.0f ms, thread CPU %.0f ms (the engine alone %.0f ms), %llu "
      "names read\n",
      kNames, MillisecondsSince(start), cpu, engine, static_cast<unsigned long long>(rowsRead));
  EXPECT_LE(rowsRead, 2u * kNames + 100) << "names read for the drawn rows, or a name read more than twice a row";
  EXPECT_LT(cpu, 5 * engine);

  EXPECT_EQ(StatusText(3), "200000");
  EXPECT_EQ(ListCellText(0, 1), "f000000");
  EXPECT_EQ(ListCellText(kNames - 1, 1), "f199999");
  EXPECT_EQ(ListCellText(kNames - 1, 0), "0D40");  // index 199999 % 65536 = 0xD3F, shown + 1
  EXPECT_EQ(ListCellText(kNames - 1, 2), "2");     // ret 8: two 4-byte arguments
  // The list scrolls to its end without trouble.
  SendMessageW(ExportsList(), LVM_ENSUREVISIBLE, kNames - 1, FALSE);
  UpdateWindow(ExportsList());
  EXPECT_GE(SendMessageW(ExportsList(), LVM_GETTOPINDEX, 0, 0), kNames - 40);
}

PROCESS_MEMORY_COUNTERS MemoryCounters() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

// The hostile file whose name table claims 16.7 million names (the three
// tables laid over the whole 64 MiB file, every entry pointing at a scrambled
// other one): listed at the cost of the engine's own walk, the list keeping at
// most 16 bytes a row besides the mapped file, and every selection change at
// once: at 16.7 million rows a move costs less than a hundred moves in a list
// of ten rows measured beside it (Wine's list view, left to itself, takes
// seconds for one).
TEST_F(DropTest, SixteenMillionNamesAreListedSmallAndMoveAtOnce) {
  std::string path;
  for (const hostile::BoundsCase& c : hostile::Cases()) {
    if (std::string(c.name) != "names-everywhere") continue;
    path = FreshTempFolder("kestrivo-hostile") + "\\names-everywhere.dll";
    ASSERT_TRUE(WriteFileUtf8(path, c.make()));
  }
  ASSERT_FALSE(path.empty());
  constexpr int kRows = static_cast<int>(hostile::kFileSize / 4);
  const double engine = EngineListingCpuMilliseconds(path, 1);

  const size_t privateBefore = MemoryCounters().PagefileUsage;
  const double cpuStart = ThreadCpuMilliseconds();
  const uint64_t rowsReadBefore = workCounts.textsRead;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(DropFiles({path}), kCopy);
  ASSERT_EQ(ListItemCount(), kRows);
  UpdateWindow(ExportsList());
  const double listed = MillisecondsSince(start), cpu = ThreadCpuMilliseconds() - cpuStart;
  const uint64_t rowsRead = workCounts.textsRead - rowsReadBefore;
  const PROCESS_MEMORY_COUNTERS after = MemoryCounters();
  const double bytesPerRow = (static_cast<double>(after.PagefileUsage) - static_cast<double>(privateBefore)) / kRows;
  std::printf(
      "[   INFO   ] %d rows listed and drawn in %.0f ms (thread CPU %.0f ms, the engine alone %.0f ms, %llu names "
      "read); the list keeps %.1f bytes a row; peak private %.0f MiB, peak working set %.0f MiB\n",
      kRows, listed, cpu, engine, static_cast<unsigned long long>(rowsRead), bytesPerRow,
      after.PeakPagefileUsage / 1048576.0, after.PeakWorkingSetSize / 1048576.0);
  // The walk and the list's checkpoints read each row once; the list adds
  // nothing measurable to the walk's time.
  EXPECT_LE(rowsRead, 2u * kRows + 100);
  EXPECT_LT(cpu, 4 * engine);
  EXPECT_LE(bytesPerRow, 16.0);
  EXPECT_LT(after.PeakPagefileUsage, size_t{400} << 20);
  EXPECT_EQ(StatusText(3), std::to_string(kRows));

  // A click, then keys, each against the calibration.
  const double tenRows = TenRowMovesMilliseconds(25, kRows);
  RECT rect = {};
  rect.left = LVIR_BOUNDS;
  SendMessageW(ExportsList(), LVM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&rect));
  const LPARAM where = MAKELPARAM(120, (rect.top + rect.bottom) / 2);
  auto moved = std::chrono::steady_clock::now();
  PostMessageW(ExportsList(), WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(ExportsList(), WM_LBUTTONUP, 0, where);
  EXPECT_TRUE(PumpUntil([] { return SelectedRow() == 3; }, 3000));
  const double click = MillisecondsSince(moved);
  std::printf("[   INFO   ] 100 moves in ten rows %.1f ms; click %.1f ms", tenRows, click);
  EXPECT_LT(click, tenRows);
  const std::string clicked = ListCellText(3, 1);
  EXPECT_EQ(WindowCaption(window_), clicked + " 已复制");
  const struct {
    WPARAM key, undo;
    const char* name;
    int selected;
  } moves[] = {{VK_DOWN, VK_UP, "Down", 4},
               {VK_END, VK_HOME, "End", kRows - 1},
               {VK_UP, VK_DOWN, "Up", kRows - 2},
               {VK_HOME, VK_END, "Home", 0}};
  auto press = [](WPARAM key) {
    SendMessageW(ExportsList(), WM_KEYDOWN, key, 1);
    UpdateWindow(ExportsList());
  };
  for (const auto& move : moves) {
    const double taken = FastestMoveMilliseconds([&] { press(move.key); }, [&] { press(move.undo); });
    std::printf(", %s %.1f ms", move.name, taken);
    EXPECT_EQ(SelectedRow(), move.selected) << move.name;
    EXPECT_LT(taken, tenRows) << move.name;
  }
  std::printf("\n");
  // The last row is made again from the program's copy of the file, 16.7
  // million reads from the first; the file itself is not held.
  const std::string lastName = ListCellText(kRows - 1, 1);
  EXPECT_TRUE(DeleteFileW(WideFromUtf8(path).c_str())) << GetLastError();
  EXPECT_FALSE(ListCellText(kRows - 1, 0).empty());
  EXPECT_EQ(ListCellText(kRows - 1, 1), lastName);
  EXPECT_EQ(ListCellText(kRows - 1, 3).size(), 8u);
  EXPECT_EQ(ListCellText(kRows - 1, 4).size(), 8u);
}

}  // namespace
}  // namespace kestrivo::test
