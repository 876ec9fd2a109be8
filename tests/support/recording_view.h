#pragma once
// A view that records what the export walk writes into it: the rows with their
// cells, the status-bar parts, the error messages and how often it was cleared.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image/export_listing.h"

namespace kestrivo::test {

class RecordingView : public ExportsView {
 public:
  std::vector<ExportRow> rows;
  std::map<int, std::string> status;
  std::vector<std::string> errors;
  int clears = 0;

  void ClearRows() override {
    rows.clear();
    ++clears;
  }
  int AppendRow(std::string_view text) override {
    rows.push_back({std::string(text), {}, {}, {}, {}});
    return static_cast<int>(rows.size()) - 1;
  }
  void SetCellText(int row, int column, std::string_view text) override {
    ExportRow& r = rows.at(row);
    std::string* cells[] = {&r.ordinal, &r.name, &r.args, &r.rva, &r.offset};
    *cells[column] = text;
  }
  int RowCount() override { return static_cast<int>(rows.size()); }
  void SetStatusText(int part, std::string_view text) override { status[part] = text; }
  void ShowError(std::string_view text) override { errors.emplace_back(text); }

  std::string Tsv() const {
    std::string out;
    for (const ExportRow& r : rows)
      out += r.ordinal + '\t' + r.name + '\t' + r.args + '\t' + r.rva + '\t' + r.offset + '\n';
    return out;
  }
};

}  // namespace kestrivo::test
