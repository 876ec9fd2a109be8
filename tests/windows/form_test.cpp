// The main window as built: frame, placement, status bar, exports list, and
// the list following the window's size.

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "app/drop_target.h"
#include "app/main_window.h"
#include "app/window_procedure.h"
#include "app/text.h"
#include "gui_test_support.h"

namespace kestrivo::test {
namespace {

using FormTest = MainWindowTest;

// Gives a child's rectangle in its parent's client coordinates. MapWindowPoints with a count of 2
// converts the RECT's top-left and bottom-right corners as two POINTs.
RECT ChildRect(HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Checks the frame style and placement. The outer size is fixed at 507x466 and centred with
// integer division; on a 1024x768 screen, for instance, the expected left is (1024 - 507) / 2 =
// 258 and the expected top is (768 - 466) / 2 = 151.
TEST_F(FormTest, WindowIsCentredTopmostAndHasOnlyACloseBox) {
  EXPECT_EQ(WindowCaption(window_), "Kestrivo");
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(IsWindowVisible(window_));
  EXPECT_TRUE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(GetWindow(window_, GW_OWNER), nullptr);
  EXPECT_EQ(GetMenu(window_), nullptr);

  RECT outer;
  GetWindowRect(window_, &outer);
  EXPECT_EQ(outer.right - outer.left, 507);
  EXPECT_EQ(outer.bottom - outer.top, 466);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 507) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 466) / 2);
}

// The window and both of its controls must report the stock DEFAULT_GUI_FONT handle itself,
// compared as the raw value WM_GETFONT returns.
TEST_F(FormTest, WindowHasIconsAndTheDefaultGuiFont) {
  EXPECT_NE(SendMessageW(window_, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0), 0);
  const LRESULT guiFont = reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(SendMessageW(window_, WM_GETFONT, 0, 0), guiFont);
  EXPECT_EQ(SendMessageW(StatusBar(), WM_GETFONT, 0, 0), guiFont);
  EXPECT_EQ(SendMessageW(ExportsList(), WM_GETFONT, 0, 0), guiFont);
}

TEST_F(FormTest, StatusBarHasSixFixedPartsWithoutSizeGrip) {
  HWND bar = StatusBar();
  int edges[8] = {};
  // SB_GETPARTS fills at most 8 right edges and returns the part count, so exactly six parts are
  // expected. The assert stops the loop below from reading edges that were never filled.
  ASSERT_EQ(SendMessageW(bar, SB_GETPARTS, 8, reinterpret_cast<LPARAM>(edges)), 6);
  // These are the right edges of the parts, so part 0 runs from 0 to 50 and part 1 from 50 to 230,
  // which is 180 pixels wide.
  const int expected[6] = {50, 230, 265, 325, 385, 485};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(edges[i], expected[i]) << "part " << i;

  EXPECT_EQ(StatusText(0), "文件名:");
  EXPECT_EQ(StatusText(1), "");
  EXPECT_EQ(StatusText(2), "函数:");
  EXPECT_EQ(StatusText(3), "");
  EXPECT_FALSE(StatusText(4).empty());
  EXPECT_FALSE(StatusText(5).empty());

  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  // The bar must have no size grip even though the window has a sizing frame. It must have
  // tooltips and must not be in simple (single-part) mode.
  EXPECT_FALSE(style & SBARS_SIZEGRIP);
  EXPECT_TRUE(style & SBT_TOOLTIPS);
  EXPECT_FALSE(SendMessageW(bar, SB_ISSIMPLE, 0, 0));

  // Docked at the bottom, full width, and above the list in z-order.
  RECT client, rect = ChildRect(bar);
  GetClientRect(window_, &client);
  EXPECT_EQ(rect.bottom, client.bottom);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, client.right);
  // GW_CHILD returns the top child in z-order, so the bar has to come before the list.
  EXPECT_EQ(GetWindow(window_, GW_CHILD), bar);
}

// Checks the list's styles, its colours, the absence of a small image list, and five left-aligned
// columns with fixed header texts and widths. The list must start empty with no selection.
TEST_F(FormTest, ExportsListIsAReportWithFixedColumns) {
  HWND list = ExportsList();
  const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
  EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_TRUE(style & LVS_SINGLESEL);
  EXPECT_TRUE(style & LVS_NOSORTHEADER);
  EXPECT_TRUE(style & WS_TABSTOP);
  EXPECT_FALSE(style & LVS_SHOWSELALWAYS);
  EXPECT_FALSE(style & LVS_EDITLABELS);
  EXPECT_FALSE(style & (LVS_SORTASCENDING | LVS_SORTDESCENDING));
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

  const LRESULT extended = SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  // Masking with the four wanted bits and comparing against all four requires every one of them to
  // be set. Any other extended bits are ignored.
  EXPECT_EQ(extended & (LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_SUBITEMIMAGES),
            LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_SUBITEMIMAGES);
  // Header drag-and-drop, checkboxes and hot-tracking selection must all be off.
  EXPECT_FALSE(extended & (LVS_EX_HEADERDRAGDROP | LVS_EX_CHECKBOXES | LVS_EX_TRACKSELECT));
  EXPECT_EQ(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), RGB(0, 0, 0));

  struct Expected {
    const char* header;
    int width;
  } columns[] = {{"序号", 80}, {"函数名", 200}, {"参数", 50}, {"RAV", 80}, {"偏移", 80}};
  // The header control is asked for its item count separately, so the column count is checked
  // independently of LVM_GETCOLUMNW succeeding.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) {
    wchar_t text[64] = {};
    LVCOLUMNW column = {};
    // LVCF_TEXT copies at most cchTextMax characters into the zeroed buffer, so a header longer
    // than 63 characters would be cut off and fail the comparison.
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.pszText = text;
    column.cchTextMax = 64;
    ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ(Utf8FromWide(text), columns[i].header) << "column " << i;
    EXPECT_EQ(column.cx, columns[i].width) << "column " << i;
    EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
  }
  EXPECT_EQ(ListItemCount(), 0);
  EXPECT_EQ(SelectedRow(), -1);
}

// The list's bottom edge against the status bar's top edge and its right edge
// against the client area's, each in client coordinates.
void ExpectListFillsTheClientArea(HWND window) {
  // The list must sit exactly between the client's top and the status bar's top, with no gap or
  // overlap.
  RECT client, list = ChildRect(ExportsList()), bar = ChildRect(StatusBar());
  GetClientRect(window, &client);
  // The list's left edge is one pixel left of the client area's origin.
  EXPECT_EQ(list.left, -1);
  EXPECT_EQ(list.top, 0);
  EXPECT_EQ(list.right, client.right);
  EXPECT_EQ(list.bottom, bar.top);
  // The status bar is docked: full width, at the bottom.
  EXPECT_EQ(bar.left, 0);
  EXPECT_EQ(bar.right, client.right);
  EXPECT_EQ(bar.bottom, client.bottom);
  EXPECT_GT(bar.bottom - bar.top, 0);
}

// The whole of `control` waits to be drawn again.
void ExpectFullyInvalid(HWND control) {
  RECT client, invalid = {};
  GetClientRect(control, &client);
  // Passing FALSE reads the pending update region without erasing. A control with nothing to paint
  // yields an empty rectangle, which fails the comparison.
  GetUpdateRect(control, &invalid, FALSE);
  EXPECT_TRUE(EqualRect(&client, &invalid))
      << "update rect " << invalid.left << "," << invalid.top << " " << invalid.right << "," << invalid.bottom << " of "
      << client.right << "x" << client.bottom;
}

// Resizes to larger, smaller and original sizes in turn and checks the layout after each one,
// including tiny sizes such as 180x120.
TEST_F(FormTest, ListFillsTheClientAreaAboveTheStatusBarAtEverySize) {
  ExpectListFillsTheClientArea(window_);
  HWND header = reinterpret_cast<HWND>(SendMessageW(ExportsList(), LVM_GETHEADER, 0, 0));
  const SIZE sizes[] = {{700, 520}, {320, 200}, {1000, 740}, {507, 466}, {180, 120}, {800, 300}};
  for (const SIZE& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    // Clears any pending repaint first, so that whatever is invalid after SetWindowPos comes from
    // this resize alone.
    ValidateRect(StatusBar(), nullptr);
    ValidateRect(header, nullptr);
    // Only the size changes; SWP_NOMOVE and SWP_NOZORDER keep the position and stacking.
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    // Status bar and header are drawn again whole, not only where they grew.
    ExpectFullyInvalid(StatusBar());
    ExpectFullyInvalid(header);
    // Lets the queued size and paint messages run before the layout is measured.
    PumpMessages(20);
    ExpectListFillsTheClientArea(window_);
  }
}

// Another caption and frame size (as another theme or a larger font gives)
// changes nothing of that.
TEST_F(FormTest, ListFillsTheClientAreaWithOtherFrameSizes) {
  // The current system metrics are saved so they can be written back. They are system-wide, so
  // leaving the larger values in place would affect later tests.
  NONCLIENTMETRICSW saved = {};
  saved.cbSize = sizeof saved;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof saved, &saved, 0));
  NONCLIENTMETRICSW larger = saved;
  larger.iCaptionHeight = saved.iCaptionHeight + 17;
  larger.iBorderWidth = saved.iBorderWidth + 3;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof larger, &larger, 0));
  // SWP_FRAMECHANGED makes the window recompute its non-client area with the new metrics before it
  // is resized.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  SetWindowPos(window_, nullptr, 0, 0, 600, 480, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages(20);
  RECT outer, client;
  GetWindowRect(window_, &outer);
  GetClientRect(window_, &client);
  // This is the height taken by the caption and frames, worked out as the outer height minus the
  // client height.
  const int frameAndCaption = (outer.bottom - outer.top) - client.bottom;
  ExpectListFillsTheClientArea(window_);
  // The saved metrics are restored before the final check, so a failure there still leaves the
  // system as it was.
  SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof saved, &saved, 0);
  // The larger frame took more than the 20 pixels the first rule assumed.
  EXPECT_GT(frameAndCaption, 40);
}

// What the window looked like when it was first shown.
struct FirstShow {
  bool seen = false;
  // These edges are in client coordinates, taken at the first WM_SHOWWINDOW that shows the window.
  int listRight = 0, listBottom = 0, clientRight = 0, statusTop = 0;
  // This holds the result of a second RegisterDragDrop made while the window is being shown.
  HRESULT secondRegistration = S_OK;
};
// This is a global because a hook procedure receives no user pointer. The test resets it before
// installing the hook.
FirstShow g_firstShow;

// A WH_CALLWNDPROC hook sees each sent message before the window procedure handles it. The layout
// is therefore captured as it stood when the show began.
LRESULT CALLBACK WatchFirstShow(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  wchar_t className[64] = {};
  // Only a show (wParam true) of a window of the main class, and only the first one, is recorded.
  // Later shows pass straight through.
  if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam && !g_firstShow.seen &&
      GetClassNameW(call->hwnd, className, 64) && std::wstring(className) == L"KestrivoMainWindow") {
    g_firstShow.seen = true;
    // MainWindowOf must already return the window's state by the time it is shown. The result is
    // dereferenced without any check.
    const MainWindow& main = *MainWindowOf(call->hwnd);
    RECT client, list, bar;
    GetClientRect(call->hwnd, &client);
    GetWindowRect(main.list, &list);
    GetWindowRect(main.statusBar, &bar);
    MapWindowPoints(nullptr, call->hwnd, reinterpret_cast<POINT*>(&list), 2);
    MapWindowPoints(nullptr, call->hwnd, reinterpret_cast<POINT*>(&bar), 2);
    g_firstShow.listRight = list.right;
    g_firstShow.listBottom = list.bottom;
    g_firstShow.clientRight = client.right;
    g_firstShow.statusTop = bar.top;
    // The created event registered the drop target already.
    IDropTarget* other = main.dropTarget;
    // If the created event already registered a target, a second registration must fail with
    // DRAGDROP_E_ALREADYREGISTERED rather than replace it.
    g_firstShow.secondRegistration = RegisterDragDrop(call->hwnd, other);
  }
  // The message is always passed on to the next hook so the window still receives it.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(StartUpTest, CreatedAndResizedEventsRunBeforeTheWindowIsShown) {
  g_firstShow = FirstShow{};
  // The hook is limited to the current thread, where CreateMainWindow builds and shows the window.
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchFirstShow, nullptr, GetCurrentThreadId());
  HWND window = CreateMainWindow(GetModuleHandleW(nullptr));
  // The hook is removed as soon as creation returns, so only a show during creation is recorded.
  UnhookWindowsHookEx(hook);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(g_firstShow.seen);
  EXPECT_EQ(g_firstShow.listRight, g_firstShow.clientRight);
  EXPECT_EQ(g_firstShow.listBottom, g_firstShow.statusTop);
  EXPECT_EQ(g_firstShow.secondRegistration, DRAGDROP_E_ALREADYREGISTERED);
  // Only the first registration tries.
  EXPECT_FALSE(RegisterDropTarget(*MainWindowOf(window)));
  DestroyWindow(window);
  PumpMessages(20);
}

// Negative sizes become 0 and oversized ones become 32627. Setting one dimension leaves the other
// as it was.
TEST_F(FormTest, OuterSizesAreClampedToTheAllowedRange) {
  HWND list = ExportsList();
  SetOuterWidth(list, -5);
  EXPECT_EQ(OuterWidth(list), 0);
  SetOuterHeight(list, 40000);
  EXPECT_EQ(OuterHeight(list), 32627);
  EXPECT_EQ(OuterWidth(list), 0);
  SetOuterWidth(list, 123);
  EXPECT_EQ(OuterWidth(list), 123);
  EXPECT_EQ(OuterHeight(list), 32627);
}

TEST_F(FormTest, ThemedCommonControlsAreLoaded) {
  // Wine reports version 5.81 even for version 6, so check where it came from:
  // the manifest's dependency loads comctl32 from the side-by-side store.
  HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(comctl, path, MAX_PATH);
  std::wstring lower = path;
  // The path is lowercased so the side-by-side folder is found whatever its letter case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  EXPECT_NE(lower.find(L"winsxs"), std::wstring::npos) << Utf8FromWide(path);
  EXPECT_NE(lower.find(L"common-controls"), std::wstring::npos) << Utf8FromWide(path);
}

// Callback for EnumFontFamiliesExW. It counts each font reported through the LPARAM int pointer
// and returns 1 so that enumeration continues.
int CALLBACK CountFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return 1;
}

TEST(FontTest, AChineseFontIsInstalled) {
  // Without one, every Chinese text of the window draws as boxes.
  HDC screen = GetDC(nullptr);
  // All other LOGFONTW fields stay zero; only the GB2312 character set narrows the enumeration.
  LOGFONTW wanted = {};
  wanted.lfCharSet = GB2312_CHARSET;
  int count = 0;
  EnumFontFamiliesExW(screen, &wanted, CountFont, reinterpret_cast<LPARAM>(&count), 0);
  ReleaseDC(nullptr, screen);
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace kestrivo::test
