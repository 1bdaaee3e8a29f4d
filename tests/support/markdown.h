// Markdown documents as tests read them: sections under their headings,
// with their paragraphs and tables, for holding a document equal to the
// table in the code that it shows.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kf::test {

std::string Trim(const std::string& s);

// A Markdown table: its header cells and rows of cells.
struct MdTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  int Column(const std::string& name) const {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return int(i);
    return -1;
  }
};

// The cells of a table line, trimmed.
std::vector<std::string> Cells(const std::string& line);

// A section of the document: the lines under a "## " or "### " heading up
// to the next one.
struct Section {
  std::string text;  // its paragraphs, each joined into one line
  std::vector<MdTable> tables;
};

// The sections by heading (without its hashes).
std::map<std::string, Section> ReadSections(const std::string& doc);

}  // namespace kf::test
