// docs/codes.md and the table of the text codes (core/textcodes.h) say the
// same: each family's section lists its codes in the table's order, as the
// table writes them, with what they show or do and where that comes from,
// none acting in caller data, and the document lists no code the table
// lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/textcodes.h"
#include "tests/support/markdown.h"
#include "tests/support/ra_files.h"

namespace kf::test {
namespace {

using textcodes::Family;
using textcodes::Row;

const std::vector<std::string> kHeader = {"Code", "Shows or does", "Taken from", "In caller data"};

// A code cell without its code span: `^FA` or `` `An: ``.
std::string Unquoted(const std::string& cell) {
  if (cell.size() >= 6 && cell.rfind("`` ", 0) == 0 && cell.compare(cell.size() - 3, 3, " ``") == 0)
    return cell.substr(3, cell.size() - 6);
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return cell;
}

// How a code of the family starts when written: ^A to ^Z, ^F or ^K and the
// character, a backquote and the letter.
std::string Lead(const Row& r) {
  switch (r.family) {
    case Family::kControl: return std::string("^") + char('A' + r.key - 1);
    case Family::kCaller: return std::string("^F") + r.key;
    case Family::kSystem: return std::string("^K") + r.key;
    case Family::kBackquote: return std::string("`") + r.key;
  }
  return {};
}

TEST(CodesDoc, ListsEveryCodeOfTheTableAndNoOther) {
  const auto doc = ReadSections(ReadFileText(KF_SOURCE_DIR "/docs/codes.md"));
  ASSERT_FALSE(doc.empty());
  const std::pair<const char*, Family> sections[] = {
      {"Control characters", Family::kControl},
      {"^F codes: the caller", Family::kCaller},
      {"^K codes: the system", Family::kSystem},
      {"Backquote codes", Family::kBackquote},
  };
  size_t listed = 0;
  for (const auto& [heading, family] : sections) {
    SCOPED_TRACE(heading);
    const auto it = doc.find(heading);
    ASSERT_NE(it, doc.end());
    std::vector<std::vector<std::string>> rows;
    for (const MdTable& t : it->second.tables)
      if (t.header == kHeader) rows.insert(rows.end(), t.rows.begin(), t.rows.end());
    std::vector<const Row*> codes;
    for (const Row& r : textcodes::kRows)
      if (r.family == family) codes.push_back(&r);
    ASSERT_EQ(rows.size(), codes.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = *codes[i];
      SCOPED_TRACE(r.form);
      ASSERT_EQ(rows[i].size(), kHeader.size());
      EXPECT_EQ(Unquoted(rows[i][0]), r.form);
      EXPECT_EQ(rows[i][1], r.does);
      EXPECT_EQ(rows[i][2], r.from);
      EXPECT_EQ(rows[i][3], "never");
      // The way the table writes a code names the code's own key.
      EXPECT_EQ(std::string(r.form).rfind(Lead(r), 0), 0u) << Lead(r);
    }
    listed += rows.size();
  }
  EXPECT_EQ(listed, std::size(textcodes::kRows));
  // No table of codes elsewhere in the document.
  size_t tables = 0;
  for (const auto& [heading, section] : doc)
    for (const MdTable& t : section.tables) tables += t.header == kHeader;
  EXPECT_EQ(tables, std::size(sections));
}

}  // namespace
}  // namespace kf::test
