#pragma once
// The program's own texts (UTF-8), in one place: the caption, the column
// headers, the file dialogs' filters, the error box, the status bar's labels
// and what its last part says, the context menu's items and the fatal errors.

namespace kestrivo::ui {

inline constexpr const char* kTitle = "Kestrivo";
inline constexpr const wchar_t* kTitleWide = L"Kestrivo";
inline constexpr const char* kCopiedSuffix = " 已复制";
inline constexpr const char* kErrorBoxCaption = "信息：";
// The error box of a file that cannot be opened.
inline constexpr const char* kCannotReadFile = "无法读取文件内容";

// Column headers, as the list shows them and "copy all rows" heads its text.
inline constexpr int kColumnCount = 5;
inline constexpr const char* kColumnHeaders[kColumnCount] = {"序号", "函数名", "参数", "RAV", "偏移"};

// The file dialogs' filters: description and pattern pairs.
inline constexpr const char* kOpenFilter = "所有文件(*.*)|*.*|可执行文件(*.exe)|*.exe|动态链接库(*.dll)|*.dll";
inline constexpr const char* kDefinitionFilter = "模块定义文件(*.def)|*.def|所有文件(*.*)|*.*";

// The fatal errors; the first is a printf format of the bytes asked for.
inline constexpr const char* kOutOfMemoryFormat = "内存不足：无法分配 %llu 字节。";
inline constexpr const char* kNoMainWindow = "无法创建主窗口。";

// The status bar's labels (StatusPart), and its format part at start.
inline constexpr const char* kFileLabel = "文件名:";
inline constexpr const char* kCountLabel = "函数:";
inline constexpr const char* kFirstFormat = "PE32";
// The listed file's format.
inline constexpr const char* kFormatPe32 = "PE32";
inline constexpr const char* kFormatPe32Plus = "PE32+";

// The message part (kStatusMessage) with rows: which argument counts column 2 shows.
inline constexpr const char* kQuickCounts = "参数: 快速";
inline constexpr const char* kPreciseCounts = "参数: 精确";

// The message part without rows: why. A file that cannot be opened, by its cause:
inline constexpr const char* kCannotOpen = "无法打开文件";
inline constexpr const char* kFileMissing = "文件不存在";
inline constexpr const char* kIsFolder = "是文件夹, 不是文件";
inline constexpr const char* kSeveralFiles = "一次只能打开一个文件";
inline constexpr const char* kCannotRead = "无法读取: 被占用或无权限";
inline constexpr const char* kTooLarge = "文件太大, 内存不足";
// A file that opens but lists nothing:
inline constexpr const char* kNotPeImage = "不是 PE 文件";
inline constexpr const char* kNoExportTable = "没有导出表";
inline constexpr const char* kExportTableOutside = "导出表超出文件末尾";
inline constexpr const char* kOnlyOrdinals = "只有序号导出, 没有函数名";
// Beside the rows of a name table whose count the file cannot hold; the
// count the table claims follows.
inline constexpr const char* kNameCountCut = "名称数已截短, 原为 ";

// The context menu's items, as list_commands.cpp lists them with their commands.
inline constexpr const char* kMenuCopyName = "复制函数名(&C)\tCtrl+C";
inline constexpr const char* kMenuCopyRow = "复制此行(&R)";
inline constexpr const char* kMenuCopyAllRows = "复制全部行(&A)";
inline constexpr const char* kMenuFind = "查找函数名(&F)...\tCtrl+F";
inline constexpr const char* kMenuSaveDefinition = "导出为 .def 文件(&S)...";
inline constexpr const char* kMenuPreciseCounts = "精确参数个数(&P)";
inline constexpr const char* kMenuShowCxxNames = "显示 C++ 原型(&D)";

// Passing notes in the message part, until the next action.
inline constexpr const char* kNotFound = "找不到: ";
inline constexpr const char* kDefinitionSaved = "已保存 ";
inline constexpr const char* kDefinitionNotSaved = "无法写入 .def 文件";

}  // namespace kestrivo::ui
