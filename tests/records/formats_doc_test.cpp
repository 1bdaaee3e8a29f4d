// docs/formats.md and the code's field tables say the same: every table of
// the document names its table in the code, and row by row the two agree
// in name, offset, width and type; the file index gives the same record
// sizes; unnamed rows cover no field; and the document has no field table
// that the code lacks.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/codefiles.h"
#include "bbsfiles/dorinfo.h"
#include "bbsfiles/language.h"
#include "bbsfiles/msgbase.h"
#include "bbsfiles/nodefiles.h"
#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/record.h"
#include "door/answerlog.h"

namespace kf {
namespace {

// A field table of the code and the section of the document that shows it.
struct CodeTable {
  const char* section;  // the heading (###) of its section
  const char* ns;       // the namespace that holds kFields
  const char* header;
  size_t size;
  std::span<const FieldInfo> fields;
};

void PrintTo(const CodeTable& c, std::ostream* os) { *os << c.section; }

const CodeTable kCodeTables[] = {
    {"EXITINFO.BBS", "ei", "core/exitinfo.h", ExitInfoLayout::kSize, ei::kFields.Rows()},
    {"CONFIG.RA", "cfg", "bbsfiles/raconfig.h", ConfigRaLayout::kSize, cfg::kFields.Rows()},
    {"MODEM.RA", "modem", "bbsfiles/raconfig.h", ModemRaLayout::kSize, modem::kFields.Rows()},
    {"LIMITS.RA", "limits", "core/limits.h", LimitsLayout::kSize, limits::kFields.Rows()},
    {"LANGUAGE.RA", "lang", "bbsfiles/language.h", LanguageLayout::kSize, lang::kFields.Rows()},
    {"USERON.BBS", "useron", "bbsfiles/nodefiles.h", UserOnLayout::kSize, useron::kFields.Rows()},
    {"MSGINFO.BBS", "msginfo", "bbsfiles/msgbase.h", MsgInfoLayout::kSize, msginfo::kFields.Rows()},
    {"MSGIDX.BBS", "msgidx", "bbsfiles/msgbase.h", MsgIdxLayout::kSize, msgidx::kFields.Rows()},
    {"MSGHDR.BBS", "msghdr", "bbsfiles/msgbase.h", MsgHdrLayout::kSize, msghdr::kFields.Rows()},
    {"MSGTOIDX.BBS", "msgtoidx", "bbsfiles/msgbase.h", MsgToIdxLayout::kSize, msgtoidx::kFields.Rows()},
    {"MSGTXT.BBS", "msgtxt", "bbsfiles/msgbase.h", MsgTxtLayout::kSize, msgtxt::kFields.Rows()},
    {"NETMAIL.BBS and ECHOMAIL.BBS", "exportlist", "bbsfiles/msgbase.h", ExportLayout::kSize,
     exportlist::kFields.Rows()},
    {"KERFAL.MBJ", "msgjournal", "bbsfiles/msgbase.h", MsgJournalLayout::kSize, msgjournal::kFields.Rows()},
    {"USERS.BBS", "usersbbs", "bbsfiles/codefiles.h", UsersBbsLayout::kSize, usersbbs::kFields.Rows()},
    {"FGROUPS.RA and MGROUPS.RA", "group", "bbsfiles/codefiles.h", GroupLayout::kSize, group::kFields.Rows()},
    {"KERFAL.DAT", "cr", "door/answerlog.h", CallerLayout::kSize, cr::kFields.Rows()},
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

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

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string inner = line.substr(1, line.rfind('|') - 1);
  std::stringstream ss(inner);
  std::string cell;
  while (std::getline(ss, cell, '|')) cells.push_back(Trim(cell));
  return cells;
}

// A section of the document: the lines under a "## " or "### " heading up
// to the next one.
struct Section {
  std::string text;  // its paragraphs, each joined into one line
  std::vector<MdTable> tables;
};

std::map<std::string, Section> ReadSections(const std::string& doc) {
  std::map<std::string, Section> sections;
  std::istringstream in(doc);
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

const std::map<std::string, Section>& Doc() {
  static const auto sections = ReadSections(ReadText(KF_SOURCE_DIR "/docs/formats.md"));
  return sections;
}

// The anchor of a heading as Markdown renderers make it.
std::string Anchor(const std::string& heading) {
  std::string a;
  for (unsigned char c : heading) {
    if (std::isalnum(c)) a += char(std::tolower(c));
    else if (c == ' ' || c == '-') a += '-';
  }
  return a;
}

std::string DocType(const FieldInfo& f) {
  switch (f.kind) {
    case FieldKind::U8: return "u8";
    case FieldKind::Bool: return "bool byte";
    case FieldKind::U16: return "u16 LE";
    case FieldKind::I16: return "i16 LE";
    case FieldKind::U32: return "u32 LE";
    case FieldKind::I32: return "i32 LE";
    case FieldKind::PStr: return "PStr[" + std::to_string(f.cap) + "]";
    case FieldKind::Bytes: return "bytes[" + std::to_string(f.width) + "]";
  }
  return "?";
}

// A row of a document's field table, as the code would describe it.
struct DocField {
  std::string name;  // empty: bytes no field names
  FieldInfo info{};
  std::string type;
  bool parsed = false;
};

// "595 + 6d, d = 0 (Sunday) to 6" or "6 + 2(b − 1), b = 1 to 200".
const std::regex kRunOffset(
    R"(^(\d+) \+ (\d+)(?:([a-z])|\(([a-z]) (?:−|-) (\d+)\)), ([a-z]) = (\d+)(?: \([^)]*\))? to (\d+)$)");

DocField ParseRow(const MdTable& t, const std::vector<std::string>& row) {
  DocField d;
  const int offC = t.Column("Offset"), widthC = t.Column("Width"), typeC = t.Column("Type"),
            fieldC = t.Column("Field");
  if (offC < 0 || widthC < 0 || typeC < 0 || fieldC < 0 || row.size() < t.header.size()) return d;
  std::smatch m;
  if (std::regex_match(row[size_t(fieldC)], m, std::regex("`(\\w+)`"))) d.name = m[1];
  d.type = row[size_t(typeC)];
  d.info.width = size_t(std::atol(row[size_t(widthC)].c_str()));
  const std::string& off = row[size_t(offC)];
  if (std::regex_match(off, std::regex(R"(\d+)"))) {
    d.info.off = size_t(std::stoul(off));
  } else if (std::regex_match(off, m, kRunOffset)) {
    const size_t base = std::stoul(m[1]), stride = std::stoul(m[2]);
    const int from = m[5].matched ? std::stoi(m[5]) : 0;
    d.info.array = true;
    d.info.stride = stride;
    d.info.first = std::stoi(m[7]);
    d.info.last = std::stoi(m[8]);
    d.info.off = base + stride * size_t(d.info.first - from);
  } else {
    return d;
  }
  d.parsed = true;
  return d;
}

// The section's table of fields: the first with an offset and a width.
const MdTable* FieldTableOf(const Section& s) {
  for (const MdTable& t : s.tables)
    if (t.Column("Offset") >= 0 && t.Column("Width") >= 0) return &t;
  return nullptr;
}

class FormatsDoc : public ::testing::TestWithParam<CodeTable> {};

TEST_P(FormatsDoc, NamesTheTableItsHeaderAndTheRecordSize) {
  const CodeTable& c = GetParam();
  auto it = Doc().find(c.section);
  ASSERT_NE(it, Doc().end()) << "docs/formats.md has no section \"" << c.section << "\"";
  std::smatch m;
  std::regex line(R"(\*\*In the code:\*\* `(\w+)::kFields` in `([\w/.]+)`[^\n]*?(\d+) bytes)");
  ASSERT_TRUE(std::regex_search(it->second.text, m, line))
      << "the section does not say which table of the code it shows (**In the code:** `ns::kFields` in `header`, "
         "... N bytes.)";
  EXPECT_EQ(m[1], c.ns);
  EXPECT_EQ(m[2], c.header);
  EXPECT_EQ(std::stoul(m[3]), c.size) << "the record size";
  const std::string header = ReadText(std::string(KF_SOURCE_DIR "/") + c.header);
  EXPECT_NE(header.find("namespace " + std::string(c.ns) + " {"), std::string::npos)
      << c.header << " holds no namespace " << c.ns;
}

TEST_P(FormatsDoc, FileIndexGivesTheSameRecordSize) {
  const CodeTable& c = GetParam();
  auto it = Doc().find("File index");
  ASSERT_NE(it, Doc().end());
  ASSERT_FALSE(it->second.tables.empty());
  const MdTable& index = it->second.tables.front();
  const int sizeC = index.Column("Record size or layout"), sectionC = index.Column("Section");
  ASSERT_GE(sizeC, 0);
  ASSERT_GE(sectionC, 0);
  int rows = 0;
  for (const auto& row : index.rows) {
    if (row[size_t(sectionC)].find("(#" + Anchor(c.section) + ")") == std::string::npos) continue;
    ++rows;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row[size_t(sizeC)], m, std::regex(R"((\d+) bytes)"))) << row[0];
    EXPECT_EQ(std::stoul(m[1]), c.size) << row[0];
  }
  EXPECT_GE(rows, 1) << "no row of the file index links to #" << Anchor(c.section);
}

TEST_P(FormatsDoc, RowsAreTheCodesFields) {
  const CodeTable& c = GetParam();
  auto it = Doc().find(c.section);
  ASSERT_NE(it, Doc().end());
  const MdTable* t = FieldTableOf(it->second);
  if (c.fields.empty() && !t) return;  // a record of which no field is read
  ASSERT_NE(t, nullptr) << "the section has no table of offsets and widths";

  std::vector<DocField> named;
  for (const auto& row : t->rows) {
    DocField d = ParseRow(*t, row);
    EXPECT_TRUE(d.parsed) << "a row that cannot be read: | " << row[0] << " | ...";
    if (!d.parsed) continue;
    if (!d.name.empty()) {
      named.push_back(d);
      continue;
    }
    // Bytes no field names lie outside every field of the code.
    for (const FieldInfo& f : c.fields)
      EXPECT_TRUE(d.info.off + d.info.width <= f.off || f.End() <= d.info.off)
          << "the unnamed row at " << d.info.off << " (" << d.info.width << " bytes) covers field "
          << f.name;
  }

  // Every field of the code has its row, and every named row its field.
  auto docRow = [&named](std::string_view name) -> const DocField* {
    for (const DocField& d : named)
      if (d.name == name) return &d;
    return nullptr;
  };
  std::vector<std::string> codeOrder, docOrder;
  for (const FieldInfo& f : c.fields) {
    const DocField* d = docRow(f.name);
    if (!d) {
      ADD_FAILURE() << "field " << f.name << " of the code is missing from the document";
      continue;
    }
    codeOrder.emplace_back(f.name);
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(d->info.off, f.off) << "offset";
    EXPECT_EQ(d->info.width, f.width) << "width";
    EXPECT_EQ(d->type, DocType(f)) << "type";
    EXPECT_EQ(d->info.array, f.array) << "a run of fields";
    if (d->info.array && f.array) {
      EXPECT_EQ(d->info.stride, f.stride) << "stride";
      EXPECT_EQ(d->info.first, f.first) << "first index";
      EXPECT_EQ(d->info.last, f.last) << "last index";
    }
  }
  for (const DocField& d : named) {
    bool inCode = false;
    for (const FieldInfo& f : c.fields) inCode = inCode || f.name == d.name;
    if (inCode) docOrder.push_back(d.name);
    else ADD_FAILURE() << "field " << d.name << " of the document is not in the code's table";
  }
  EXPECT_EQ(docOrder, codeOrder) << "the rows run in another order than the code's fields";
}

// Other tables of the section that name fields by offset (the worked
// examples) use the offsets of the code.
TEST_P(FormatsDoc, ExamplesUseTheFieldsOffsets) {
  const CodeTable& c = GetParam();
  auto it = Doc().find(c.section);
  ASSERT_NE(it, Doc().end());
  for (const MdTable& t : it->second.tables) {
    const int offC = t.Column("Offset"), fieldC = t.Column("Field");
    if (&t == FieldTableOf(it->second) || offC < 0 || fieldC < 0) continue;
    for (const auto& row : t.rows) {
      std::smatch m;
      if (!std::regex_match(row[size_t(fieldC)], m, std::regex("`(\\w+)`"))) continue;
      bool found = false;
      for (const FieldInfo& f : c.fields) {
        if (f.name != m[1].str()) continue;
        found = true;
        EXPECT_EQ(row[size_t(offC)], std::to_string(f.off)) << f.name;
      }
      EXPECT_TRUE(found) << m[1] << " is no field of " << c.ns;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FormatsDoc, ::testing::ValuesIn(kCodeTables),
                         [](const ::testing::TestParamInfo<CodeTable>& i) { return std::string(i.param.ns); });

TEST(FormatsDocument, HasNoFieldTableTheCodeLacks) {
  for (const auto& [name, section] : Doc()) {
    if (!FieldTableOf(section)) continue;
    bool known = false;
    for (const CodeTable& c : kCodeTables) known = known || name == c.section;
    EXPECT_TRUE(known) << "the section \"" << name << "\" has a field table that no table of the code matches";
  }
}

TEST(FormatsDocument, DorInfoLinesAreTheCodesLines) {
  auto it = Doc().find("DORINFO1.DEF");
  ASSERT_NE(it, Doc().end());
  EXPECT_NE(it->second.text.find("**In the code:** `dorinfo::kLines` in `bbsfiles/dorinfo.h`"), std::string::npos);
  const MdTable* t = nullptr;
  for (const MdTable& m : it->second.tables)
    if (m.Column("Line") == 0 && m.Column("Field") >= 0) t = &m;
  ASSERT_NE(t, nullptr) << "no table of lines and fields";
  const size_t fieldC = size_t(t->Column("Field"));
  ASSERT_EQ(t->rows.size(), std::size(dorinfo::kLines));
  for (size_t i = 0; i < t->rows.size(); ++i) {
    EXPECT_EQ(t->rows[i][0], std::to_string(dorinfo::kLines[i].number));
    EXPECT_EQ(t->rows[i][fieldC], "`" + std::string(dorinfo::kLines[i].name) + "`");
  }
}

}  // namespace
}  // namespace kf
