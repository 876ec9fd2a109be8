#pragma once
// What the status bar says, all of it written from here: the listed file's
// name, and after each listing its row count, its format and the message part
// (which argument counts the list shows, why the list is empty, or a passing
// note until the next action). The labels are the window's own (main_window.h).

#include <string>

namespace kestrivo {

struct MainWindow;
struct ListingOutcome;

// The message part with rows: which argument counts the list shows.
const char* ArgumentModeText(bool precise);

// The name of the file at `path` (UTF-8), as it is dropped or chosen.
void ShowListedFileName(MainWindow& main, const std::string& path);
// The outcome of listing the file at `path`.
void ShowListingOutcome(MainWindow& main, const ListingOutcome& outcome, const std::string& path);
// Which argument counts the list shows, after they were switched.
void ShowArgumentMode(MainWindow& main);

// A passing note in the message part (until the next action), and the end of one.
void ShowStatusNote(MainWindow& main, const std::string& text);
void EndStatusNote(MainWindow& main);

}  // namespace kestrivo
