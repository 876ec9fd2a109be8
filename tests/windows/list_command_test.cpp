// The exports list's commands besides a click: the context menu (right button,
// Shift+F10, the menu key) and each of its commands, Ctrl+C, typing a name's
// first letters, and find (Ctrl+F, F3), with what each leaves on the clipboard.
// Keys and the menu key are real input (SendInput); clicks are posted.

#include <windows.h>
#include <commctrl.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/listing.h"
#include "app/main_window.h"
#include "app/text.h"
#include "gui_test_support.h"
#include "pe_fixture.h"

namespace kestrivo::test {
namespace {

// Controls of the find dialog: edt1, rad1 and rad2 (up, down), chx2 (match case).
constexpr int kFindWhatEdit = 0x480, kUpButton = 0x420, kDownButton = 0x421, kMatchCaseBox = 0x411;
// "导出" in the ANSI code page of a Chinese system (GBK), as a DLL stores it.
const std::string kGbkName = "\xB5\xBC\xB3\xF6";

const std::vector<std::string> kMenuTexts = {"复制函数名(&C)\tCtrl+C",
                                             "复制此行(&R)",
                                             "复制全部行(&A)",
                                             "",
                                             "查找函数名(&F)...\tCtrl+F",
                                             "导出为 .def 文件(&S)...",
                                             "",
                                             "精确参数个数(&P)",
                                             "显示 C++ 原型(&D)"};
enum MenuPosition {
  kCopyNameItem = 0,
  kCopyRowItem = 1,
  kCopyAllItem = 2,
  kFindItem = 4,
  kSaveItem = 5,
  kPreciseItem = 7,
  kCxxItem = 8
};

// Seven names: two start with "al", two with "g", two hold "Value", one is GBK.
// Beta jumps over the bytes of a "ret 16" to a "ret 8": the quick estimate
// reads 4 arguments there, the precise analysis 2.
std::string WriteCommandDll() {
  const std::vector<uint8_t> ret4 = {0xC2, 0x04, 0x00}, ret8 = {0xC2, 0x08, 0x00}, ret = {0xC3};
  const std::vector<uint8_t> jumpOver = {0xEB, 0x03, 0xC2, 0x10, 0x00, 0xC2, 0x08, 0x00};
  const BuiltDll dll = SimpleDll({{"Alpha", ret4},
                                  {"alpine", ret8},
                                  {kGbkName, ret4},
                                  {"Beta", jumpOver},
                                  {"Gamma", ret8},
                                  {"getValue", ret4},
                                  {"setValue", ret}});
  const std::string path = FreshTempFolder("kestrivo-commands") + "\\commands.dll";
  WriteFileUtf8(path, dll.bytes);
  return path;
}
constexpr int kRows = 7;

// The row as the list shows it (UTF-8), cells joined by tabs.
std::string ShownRow(int row) {
  std::string text;
  for (int column = 0; column < 5; ++column) text += (column ? "\t" : "") + ListCellText(row, column);
  return text;
}

POINT RowPoint(int row) {
  RECT rect = {};
  rect.left = LVIR_BOUNDS;
  SendMessageW(ExportsList(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect));
  return {120, (rect.top + rect.bottom) / 2};
}

void PostRightClick(POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageW(ExportsList(), WM_RBUTTONDOWN, MK_RBUTTON, where);
  PostMessageW(ExportsList(), WM_RBUTTONUP, 0, where);
  PumpMessages(200);
}

void PostClick(POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageW(ExportsList(), WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(ExportsList(), WM_LBUTTONUP, 0, where);
  PumpMessages(100);
}

// Opens the context menu on `row` with the right button and chooses `letter`.
SeenMenu ChooseOnRow(int row, char letter) {
  MenuWatch watch(ChooseMenuItem(letter));
  PostRightClick(RowPoint(row));
  PumpUntil([&] { return !watch.Seen().empty(); }, 2000);
  PumpMessages(100);
  return watch.Seen().empty() ? SeenMenu{} : watch.Seen()[0];
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(WideFromUtf8(path).c_str(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ListCommandTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    path_ = WriteCommandDll();
    ASSERT_EQ(DropFiles({path_}), DROPEFFECT_COPY);
    ASSERT_EQ(ListItemCount(), kRows);
    PutClipboardMarker("marker");
  }
  std::string path_;
};

TEST_F(ListCommandTest, MenuOpensFromTheRightButtonShiftF10AndTheMenuKey) {
  // The right button selects the row under it and opens the menu there.
  {
    MenuWatch watch(CloseMenu);
    PostRightClick(RowPoint(3));
    PumpUntil([&] { return !watch.Seen().empty(); }, 2000);
    ASSERT_EQ(watch.Seen().size(), 1u);
    EXPECT_EQ(watch.Seen()[0].texts, kMenuTexts);
    for (int item : {kCopyNameItem, kCopyRowItem, kCopyAllItem, kFindItem, kSaveItem, kPreciseItem}) {
      EXPECT_FALSE(watch.Seen()[0].grayed[static_cast<size_t>(item)]) << "item " << item;
    }
    EXPECT_FALSE(watch.Seen()[0].checked[kPreciseItem]);
  }
  EXPECT_EQ(SelectedRow(), 3);
  // From the keyboard: Shift+F10, then the menu key.
  for (std::initializer_list<WORD> keys : {std::initializer_list<WORD>{VK_SHIFT, VK_F10}, {VK_APPS}}) {
    MenuWatch watch(CloseMenu);
    PressKeys(keys);
    PumpUntil([&] { return !watch.Seen().empty(); }, 2000);
    ASSERT_EQ(watch.Seen().size(), 1u);
    EXPECT_EQ(watch.Seen()[0].texts, kMenuTexts);
  }
  // Opening and closing the menu copies nothing and keeps the caption.
  EXPECT_EQ(ClipboardAnsiText(), "marker");
  EXPECT_EQ(WindowCaption(window_), "Kestrivo");
  EXPECT_EQ(SelectedRow(), 3);
}

TEST_F(ListCommandTest, RowCommandsAreGrayedWithoutASelectedRow) {
  MenuWatch watch(CloseMenu);
  PressKeys({VK_APPS});
  PumpUntil([&] { return !watch.Seen().empty(); }, 2000);
  ASSERT_EQ(watch.Seen().size(), 1u);
  const SeenMenu& menu = watch.Seen()[0];
  EXPECT_TRUE(menu.grayed[kCopyNameItem]);
  EXPECT_TRUE(menu.grayed[kCopyRowItem]);
  EXPECT_FALSE(menu.grayed[kCopyAllItem]);
  EXPECT_FALSE(menu.grayed[kFindItem]);
  EXPECT_FALSE(menu.grayed[kSaveItem]);
  EXPECT_FALSE(menu.grayed[kPreciseItem]);
}

TEST_F(ListCommandTest, CopyNameDoesWhatAClickDoes) {
  ChooseOnRow(4, 'C');
  EXPECT_EQ(ClipboardAnsiText(), "Gamma");
  EXPECT_EQ(WindowCaption(window_), "Gamma 已复制");
  // A name in the ANSI code page: its bytes as text, its characters as Unicode.
  ChooseOnRow(2, 'C');
  EXPECT_EQ(ClipboardAnsiText(), kGbkName);
  EXPECT_EQ(ClipboardUnicodeText(), "导出");
  EXPECT_EQ(WindowCaption(window_), "导出 已复制");
}

TEST_F(ListCommandTest, CopyRowGivesItsCellsSeparatedByTabs) {
  ChooseOnRow(5, 'R');
  EXPECT_EQ(ClipboardUnicodeText(), ShownRow(5));
  EXPECT_EQ(ClipboardAnsiText(), ShownRow(5));
  EXPECT_EQ(ListCellText(5, 1), "getValue");
  EXPECT_EQ(ListCellText(5, 2), "1");
  ChooseOnRow(2, 'R');
  EXPECT_EQ(ClipboardUnicodeText(), ShownRow(2));
  EXPECT_EQ(ClipboardAnsiText(), ListCellText(2, 0) + "\t" + kGbkName + "\t" + ListCellText(2, 2) + "\t" +
                                     ListCellText(2, 3) + "\t" + ListCellText(2, 4));
  // Copying a row leaves the caption alone.
  EXPECT_EQ(WindowCaption(window_), "Kestrivo");
}

TEST_F(ListCommandTest, CopyAllRowsGivesAHeaderLineAndEveryRow) {
  ChooseOnRow(0, 'A');
  std::string expected = "序号\t函数名\t参数\tRAV\t偏移\r\n";
  for (int row = 0; row < kRows; ++row) expected += ShownRow(row) + "\r\n";
  EXPECT_EQ(ClipboardUnicodeText(), expected);
  // The plain-text format holds the same in the ANSI code page.
  EXPECT_EQ(Utf8FromAnsi(ClipboardAnsiText()), expected);
  EXPECT_NE(ClipboardAnsiText().find("\t" + kGbkName + "\t"), std::string::npos);
}

TEST_F(ListCommandTest, SaveAsDefWritesTheDefinitionTextWhereTheDialogSays) {
  const std::string directory = CurrentDirectory();
  const std::string target = FreshTempFolder("kestrivo-saved-def") + "\\saved.def";
  DialogWatch dialogs(ChooseFile(target));
  ChooseOnRow(0, 'S');
  PumpUntil([&] { return !dialogs.Seen().empty() && !DialogOpen(); }, 5000);
  ASSERT_EQ(dialogs.Seen().size(), 1u);
  // The dialog offers the listed file's name with the .def extension.
  EXPECT_EQ(dialogs.Seen()[0].fileName, "commands.def");
  std::ifstream written(WideFromUtf8(target).c_str(), std::ios::binary);
  EXPECT_TRUE(written.good());
  // What kestrivo-dump --def writes of the same file, with the precise counts.
  PreciseArgEstimator precise;
  const std::string definition = DefinitionTextFor(path_, precise);
  EXPECT_EQ(ReadWholeFile(target), definition);
  EXPECT_NE(definition.find("LIBRARY \"commands.dll\""), std::string::npos) << definition;
  EXPECT_NE(definition.find("  Beta@8 @4\n"), std::string::npos) << definition;
  // A save dialog does not move the current directory.
  EXPECT_EQ(CurrentDirectory(), directory);
  EXPECT_EQ(ClipboardAnsiText(), "marker");
}

TEST_F(ListCommandTest, PreciseCountsItemIsCheckableAndNamedInTheStatusBar) {
  EXPECT_EQ(StatusText(5), "参数: 快速");
  EXPECT_EQ(ListCellText(3, 2), "4");
  EXPECT_FALSE(ChooseOnRow(0, 'P').checked[kPreciseItem]);
  EXPECT_EQ(StatusText(5), "参数: 精确");
  // The list was filled again, in the same order, with the precise counts.
  EXPECT_EQ(ListItemCount(), kRows);
  EXPECT_EQ(ListCellText(6, 1), "setValue");
  EXPECT_EQ(ListCellText(3, 2), "2");
  EXPECT_EQ(ListCellText(0, 2), "1");
  EXPECT_TRUE(ChooseOnRow(0, 'P').checked[kPreciseItem]);
  EXPECT_EQ(StatusText(5), "参数: 快速");
  EXPECT_EQ(ListCellText(3, 2), "4");
  // A file dropped later is listed in the mode chosen, which the menu shows.
  EXPECT_FALSE(ChooseOnRow(0, 'P').checked[kPreciseItem]);
  ASSERT_EQ(DropFiles({TestDllPath()}), DROPEFFECT_COPY);
  EXPECT_EQ(StatusText(5), "参数: 精确");
  EXPECT_TRUE(ChooseOnRow(0, 'C').checked[kPreciseItem]);
  EXPECT_EQ(ClipboardAnsiText(), ListCellText(0, 1));
}

TEST_F(ListCommandTest, CxxNamesItemShowsThemUndecoratedForCopyFindAndTyping) {
  // An MSVC and an Itanium name, a C name, and a C++ name that cannot be read.
  const std::string path = FreshTempFolder("kestrivo-cxx") + "\\cxx.dll";
  WriteFileUtf8(
      path,
      SimpleDll({{"?get@A@@QAEHXZ", {0xC3}}, {"_ZN1A3setEi", {0xC3}}, {"Plain", {0xC3}}, {"?broken", {0xC3}}}).bytes);
  ASSERT_EQ(DropFiles({path}), DROPEFFECT_COPY);
  // Off by default: the names as the file has them.
  EXPECT_EQ(ListCellText(0, 1), "?get@A@@QAEHXZ");
  EXPECT_FALSE(ChooseOnRow(0, 'D').checked[kCxxItem]);
  EXPECT_EQ(ListCellText(0, 1), "public: int __thiscall A::get(void)");
  EXPECT_EQ(ListCellText(1, 1), "A::set(int)");
  EXPECT_EQ(ListCellText(2, 1), "Plain");
  EXPECT_EQ(ListCellText(3, 1), "?broken");
  // Copying the name or the row copies what the column shows.
  EXPECT_TRUE(ChooseOnRow(1, 'C').checked[kCxxItem]);
  EXPECT_EQ(ClipboardAnsiText(), "A::set(int)");
  EXPECT_EQ(WindowCaption(window_), "A::set(int) 已复制");
  ChooseOnRow(0, 'R');
  EXPECT_EQ(ClipboardUnicodeText(), ShownRow(0));
  EXPECT_NE(ShownRow(0).find("\tpublic: int __thiscall A::get(void)\t"), std::string::npos);
  // Typing and find look at the shown text: no raw name starts with "a" or holds "thiscall".
  PressKeys({VK_END});
  PumpMessages(1100);
  TypeLetters("a");
  EXPECT_EQ(SelectedRow(), 1);
  DialogWatch watch([&](HWND dialog) {
    SetDlgItemTextW(dialog, kFindWhatEdit, L"thiscall");
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  PressKeys({VK_CONTROL, 'F'});
  PumpUntil([&] { return !watch.Seen().empty() && !DialogOpen(); }, 3000);
  EXPECT_EQ(SelectedRow(), 0);
  // Off again: the raw names, for copying too.
  EXPECT_TRUE(ChooseOnRow(1, 'D').checked[kCxxItem]);
  EXPECT_EQ(ListCellText(1, 1), "_ZN1A3setEi");
  EXPECT_FALSE(ChooseOnRow(1, 'C').checked[kCxxItem]);
  EXPECT_EQ(ClipboardAnsiText(), "_ZN1A3setEi");
}

TEST_F(ListCommandTest, CtrlCCopiesTheSelectedNameAndSetsTheCaption) {
  PressKeys({VK_DOWN});
  PressKeys({VK_DOWN});
  ASSERT_EQ(SelectedRow(), 1);
  // Moving the selection with the keyboard copies nothing.
  EXPECT_EQ(ClipboardAnsiText(), "marker");
  PressKeys({VK_CONTROL, 'C'});
  EXPECT_EQ(ClipboardAnsiText(), "alpine");
  EXPECT_EQ(WindowCaption(window_), "alpine 已复制");
  // Without Ctrl, C is a letter to jump by, not a copy.
  PutClipboardMarker("marker");
  TypeLetters("c");
  EXPECT_EQ(ClipboardAnsiText(), "marker");
}

TEST_F(ListCommandTest, TypedLettersJumpToTheNextNameStartingWithThemIgnoringCase) {
  TypeLetters("g");
  EXPECT_EQ(SelectedRow(), 4);  // Gamma
  TypeLetters("g");
  EXPECT_EQ(SelectedRow(), 5);  // getValue: the same letter again goes on to the next
  PumpMessages(1100);           // the list forgets what was typed after a pause
  TypeLetters("alpi");
  EXPECT_EQ(SelectedRow(), 1);  // alpine
  PumpMessages(1100);
  TypeLetters("set");
  EXPECT_EQ(SelectedRow(), 6);
  PumpMessages(1100);
  TypeLetters("zq");  // no name or ordinal starts so: the selection stays
  EXPECT_EQ(SelectedRow(), 6);
  // Typing selects only: no copy, no caption.
  EXPECT_EQ(ClipboardAnsiText(), "marker");
  EXPECT_EQ(WindowCaption(window_), "Kestrivo");
}

TEST_F(ListCommandTest, CtrlFFindsNamesHoldingTheTextAndF3FindsTheNext) {
  PostClick(RowPoint(0));
  ASSERT_EQ(WindowCaption(window_), "Alpha 已复制");
  PutClipboardMarker("marker");
  std::vector<int> selectedAfterFind;
  // The standard find dialog: type the text, press Find Next, then close it.
  DialogWatch watch([&](HWND dialog) {
    SetDlgItemTextW(dialog, kFindWhatEdit, L"VALUE");
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    selectedAfterFind.push_back(SelectedRow());
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  PressKeys({VK_CONTROL, 'F'});
  PumpUntil([&] { return !watch.Seen().empty() && !DialogOpen(); }, 3000);
  ASSERT_EQ(watch.Seen().size(), 1u);
  EXPECT_EQ(selectedAfterFind, std::vector<int>{5});  // getValue, found without regard to case
  PressKeys({VK_F3});
  EXPECT_EQ(SelectedRow(), 6);  // setValue
  PressKeys({VK_F3});
  EXPECT_EQ(SelectedRow(), 5);  // from the end round to the top
  // Finding selects only: the clipboard and the caption stay.
  EXPECT_EQ(ClipboardAnsiText(), "marker");
  EXPECT_EQ(WindowCaption(window_), "Alpha 已复制");
}

TEST_F(ListCommandTest, FindGoesUpWhenAskedAndMatchesCaseWhenAsked) {
  PostClick(RowPoint(3));  // Beta
  struct Search {
    const wchar_t* text;
    bool up, matchCase;
    std::vector<int> rows;  // selected after each Find Next
  } searches[] = {
      {L"value", true, false, {}},  // up from Beta: none above, so the last below, then the one above it
      {L"ALP", false, true, {}},    // with case: no name holds "ALP"
      {L"alp", false, true, {}},    // only "alpine"
  };
  for (Search& search : searches) {
    DialogWatch watch([&](HWND dialog) {
      SetDlgItemTextW(dialog, kFindWhatEdit, search.text);
      CheckRadioButton(dialog, kUpButton, kDownButton, search.up ? kUpButton : kDownButton);
      CheckDlgButton(dialog, kMatchCaseBox, search.matchCase ? BST_CHECKED : BST_UNCHECKED);
      for (int i = 0; i < 2; ++i) {
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        search.rows.push_back(SelectedRow());
      }
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    PressKeys({VK_CONTROL, 'F'});
    PumpUntil([&] { return !watch.Seen().empty() && !DialogOpen(); }, 3000);
  }
  EXPECT_EQ(searches[0].rows, (std::vector<int>{6, 5}));
  EXPECT_EQ(searches[1].rows, (std::vector<int>{5, 5}));  // nothing found: the selection stays
  EXPECT_EQ(searches[2].rows, (std::vector<int>{1, 1}));
}

}  // namespace
}  // namespace kestrivo::test
