#pragma once
// Takes the rows the export walk hands over and keeps their five column texts
// as every printer makes them (RowTexts), and the listing's outcome where the
// helper that listed sets it.

#include <string>
#include <vector>

#include "image/export_listing.h"

namespace kestrivo::test {

class RecordingView : public ExportRows {
 public:
  std::vector<ExportRow> rows;
  ListingOutcome outcome;

  void Row(const ListedExport& row) override {
    const RowTexts texts(row);
    rows.push_back({std::string(texts[0]), std::string(texts[1]), std::string(texts[2]), std::string(texts[3]),
                    std::string(texts[4])});
  }

  std::string Tsv() const {
    std::string out;
    for (const ExportRow& r : rows)
      out += r.ordinal + '\t' + r.name + '\t' + r.args + '\t' + r.rva + '\t' + r.offset + '\n';
    return out;
  }
};

}  // namespace kestrivo::test
