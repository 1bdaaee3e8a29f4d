/*
 * Splits a Markdown document into sections in one pass over its lines. Paragraph lines gather in a
 * buffer until a blank line, table, heading or the end flushes it. Table lines go straight into
 * the current section.
 */
#include "tests/support/markdown.h"

#include <sstream>

namespace kf::test {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // "| a | b |" leaves " a | b ", which splits into "a" and "b".
  std::string inner = line.substr(1, line.rfind('|') - 1);
  std::stringstream ss(inner);
  std::string cell;
  while (std::getline(ss, cell, '|')) cells.push_back(Trim(cell));
  return cells;
}

std::map<std::string, Section> ReadSections(const std::string& doc) {
  std::map<std::string, Section> sections;
  std::istringstream in(doc);
  // Text before the first heading is filed under the empty name.
  std::string line, name, paragraph;
  MdTable* table = nullptr;
  auto endParagraph = [&] {
    if (!paragraph.empty()) sections[name].text += paragraph + "\n";
    paragraph.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
      endParagraph();
      name = line.substr(line.find(' ') + 1);
      table = nullptr;
      continue;
    }
    if (line.rfind("|", 0) == 0) {
      endParagraph();
      if (!table) {
        sections[name].tables.emplace_back();
        // The pointer stays valid: map entries never move, and another table is added only once it
        // is null again.
        table = &sections[name].tables.back();
        table->header = Cells(line);
      } else if (line.rfind("|---", 0) != 0) {
        table->rows.push_back(Cells(line));
      }
      continue;
    }
    table = nullptr;
    if (Trim(line).empty()) endParagraph();
    else paragraph += (paragraph.empty() ? "" : " ") + Trim(line);
  }
  endParagraph();
  return sections;
}

}  // namespace kf::test
