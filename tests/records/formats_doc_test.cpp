// docs/formats.md and the code's field tables say the same: every table of
// the document names its table in the code, and row by row the two agree
// in name, offset, width and type; the file index gives the same record
// sizes; unnamed rows cover no field; and the document has no field table
// that the code lacks. The lines of KERFAL.CFG (and of its earlier layout)
// and the questionnaire's fields, with what KERFAL.DAT and USERS.LST keep of
// them, are held to their tables likewise.
#include <gtest/gtest.h>

#include <bitset>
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
#include "doorcfg/answers.h"
#include "doorcfg/doorcfg.h"
#include "tests/support/markdown.h"
#include "tests/support/ra_files.h"

namespace kf {
namespace {

using test::Cells;
using test::MdTable;
using test::ReadSections;
using test::ReadFileText;
using test::Section;
using test::Trim;

// A field table of the code and the section of the document that shows it.
struct CodeTable {
  const char* section;  // the heading (###) of its section
  const char* ns;       // the namespace that holds kFields
  const char* header;
  // Bytes in one record, compared with the number in the section's text and with the one in the
  // file index.
  size_t size;
  // A view, not a copy: the rows stay in the kFields table of the namespace.
  std::span<const FieldInfo> fields;
};

// GoogleTest finds this through the namespace of CodeTable and prints the section name for a
// failing parameter in place of the struct's raw bytes.
void PrintTo(const CodeTable& c, std::ostream* os) { *os << c.section; }

// Each row becomes one run of every FormatsDoc test. The section must equal the heading in the
// document letter for letter, and ns must be unique and a plain identifier, since it also names
// the test. A field table added to the document needs a row here, or HasNoFieldTableTheCodeLacks
// fails.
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
    {"KERFAL01.MBJ to KERFAL99.MBJ", "msgnote", "bbsfiles/msgbase.h", MsgNoteLayout::kSize, msgnote::kFields.Rows()},
    {"A piece of a note", "msgnotepiece", "bbsfiles/msgbase.h", MsgNotePieceLayout::kSize,
     msgnotepiece::kFields.Rows()},
    {"USERS.BBS", "usersbbs", "bbsfiles/codefiles.h", UsersBbsLayout::kSize, usersbbs::kFields.Rows()},
    {"FGROUPS.RA and MGROUPS.RA", "group", "bbsfiles/codefiles.h", GroupLayout::kSize, group::kFields.Rows()},
    {"KERFAL.DAT", "cr", "door/answerlog.h", CallerLayout::kSize, cr::kFields.Rows()},
};

// Parsed on the first call and kept to the end of the program, so the table pointers that
// FieldTableOf and TableWith hand out from it stay valid between calls.
const std::map<std::string, Section>& Doc() {
  static const auto sections = ReadSections(ReadFileText(KF_SOURCE_DIR "/docs/formats.md"));
  return sections;
}

// The anchor of a heading as Markdown renderers make it.
std::string Anchor(const std::string& heading) {
  std::string a;
  // The loop variable is unsigned because isalnum is undefined for negative values, which the
  // bytes of non-ASCII text could give with a signed char. Dots fall away: "NETMAIL.BBS and
  // ECHOMAIL.BBS" becomes "netmailbbs-and-echomailbbs".
  for (unsigned char c : heading) {
    if (std::isalnum(c)) a += char(std::tolower(c));
    else if (c == ' ' || c == '-') a += '-';
  }
  return a;
}

// Gives the exact text the Type column must hold. A PStr shows its capacity while a byte field
// shows its width, so the two numbers in brackets do not mean the same.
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
  // Kept as the cell's text and compared with DocType(); info.kind is not filled in from the
  // document.
  std::string type;
  // Stays false when a column is missing, the row is too short or the offset has neither known
  // form; RowsAreTheCodesFields reports such a row.
  bool parsed = false;
};

// "595 + 6d, d = 0 (Sunday) to 6" or "6 + 2(b − 1), b = 1 to 200".
const std::regex kRunOffset(
    R"(^(\d+) \+ (\d+)(?:([a-z])|\(([a-z]) (?:−|-) (\d+)\)), ([a-z]) = (\d+)(?: \([^)]*\))? to (\d+)$)");

// Turns one row into the same numbers that FieldInfo holds, so that the caller can compare member
// by member. The offset is either a plain number or a run as kRunOffset describes it.
DocField ParseRow(const MdTable& t, const std::vector<std::string>& row) {
  DocField d;
  const int offC = t.Column("Offset"), widthC = t.Column("Width"), typeC = t.Column("Type"),
            fieldC = t.Column("Field");
  if (offC < 0 || widthC < 0 || typeC < 0 || fieldC < 0 || row.size() < t.header.size()) return d;
  std::smatch m;
  // The whole cell must be one word in backquotes; other text leaves the name empty, and the row
  // then counts as bytes that no field names.
  if (std::regex_match(row[size_t(fieldC)], m, std::regex("`(\\w+)`"))) d.name = m[1];
  d.type = row[size_t(typeC)];
  // atol gives 0 for a cell that does not begin with a number, where stoul would throw and end the
  // test.
  d.info.width = size_t(std::atol(row[size_t(widthC)].c_str()));
  const std::string& off = row[size_t(offC)];
  if (std::regex_match(off, std::regex(R"(\d+)"))) {
    d.info.off = size_t(std::stoul(off));
  } else if (std::regex_match(off, m, kRunOffset)) {
    const size_t base = std::stoul(m[1]), stride = std::stoul(m[2]);
    // The number subtracted inside the brackets: 1 for "2(b − 1)", and 0 for a bare "6d".
    const int from = m[5].matched ? std::stoi(m[5]) : 0;
    d.info.array = true;
    d.info.stride = stride;
    d.info.first = std::stoi(m[7]);
    d.info.last = std::stoi(m[8]);
    // The offset of the run's first element. "6 + 2(b − 1), b = 1 to 200" gives 6 + 2 * (1 - 1) =
    // 6, and "595 + 6d, d = 0" gives 595.
    d.info.off = base + stride * size_t(d.info.first - from);
  } else {
    return d;
  }
  d.parsed = true;
  return d;
}

// The section's table of fields: the first with an offset and a width.
const MdTable* FieldTableOf(const Section& s) {
  // Returns the address of the table inside the section, not of a copy;
  // ExamplesUseTheFieldsOffsets relies on that to recognise this table again.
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
  // The lazy middle part stops at the first number followed by " bytes" on the same line, so the
  // record size has to come before other byte counts there.
  std::regex line(R"(\*\*In the code:\*\* `(\w+)::kFields` in `([\w/.]+)`[^\n]*?(\d+) bytes)");
  ASSERT_TRUE(std::regex_search(it->second.text, m, line))
      << "the section does not say which table of the code it shows (**In the code:** `ns::kFields` in `header`, "
         "... N bytes.)";
  EXPECT_EQ(m[1], c.ns);
  EXPECT_EQ(m[2], c.header);
  EXPECT_EQ(std::stoul(m[3]), c.size) << "the record size";
  // Reads the header as text, so a correct section still fails if the namespace is not opened
  // there in exactly this form.
  const std::string header = ReadFileText(std::string(KF_SOURCE_DIR "/") + c.header);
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
    // The brackets are part of the search, so a link whose anchor merely begins with this one does
    // not match. Several files may link to one section, and every such row is checked.
    if (row[size_t(sectionC)].find("(#" + Anchor(c.section) + ")") == std::string::npos) continue;
    ++rows;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(row[size_t(sizeC)], m, std::regex(R"((\d+) bytes)"))) << row[0];
    EXPECT_EQ(std::stoul(m[1]), c.size) << row[0];
  }
  // Without this count a section that no row links to would pass, as the loop would have checked
  // nothing.
  EXPECT_GE(rows, 1) << "no row of the file index links to #" << Anchor(c.section);
}

TEST_P(FormatsDoc, RowsAreTheCodesFields) {
  const CodeTable& c = GetParam();
  auto it = Doc().find(c.section);
  ASSERT_NE(it, Doc().end());
  const MdTable* t = FieldTableOf(it->second);
  if (c.fields.empty() && !t) return;  // a record of which no field is read
  ASSERT_NE(t, nullptr) << "the section has no table of offsets and widths";

  // Complete before docRow is used: docRow returns pointers into this vector, which a later
  // push_back could leave dangling.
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
    // Takes the first row with the name. A second one is not compared here but lengthens docOrder,
    // so the comparison of the orders fails.
    for (const DocField& d : named)
      if (d.name == name) return &d;
    return nullptr;
  };
  // Both lists take just the names found on both sides. A field missing from one side is then
  // reported once and does not make the order look wrong too.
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
    // Stride and indexes have a meaning for runs alone; if one side is a run and the other is not,
    // the check above has already said so.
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
    // The comparison is by address: the main field table is skipped because RowsAreTheCodesFields
    // covers it, and tables without both columns have nothing to compare.
    if (&t == FieldTableOf(it->second) || offC < 0 || fieldC < 0) continue;
    for (const auto& row : t.rows) {
      std::smatch m;
      if (!std::regex_match(row[size_t(fieldC)], m, std::regex("`(\\w+)`"))) continue;
      bool found = false;
      for (const FieldInfo& f : c.fields) {
        if (f.name != m[1].str()) continue;
        found = true;
        // Compared as text, so the cell must hold the bare decimal offset; for a run of fields
        // that is the offset of its first element.
        EXPECT_EQ(row[size_t(offC)], std::to_string(f.off)) << f.name;
      }
      EXPECT_TRUE(found) << m[1] << " is no field of " << c.ns;
    }
  }
}

// The namespace serves as the test name because GoogleTest accepts letters, digits and underscores
// there, while the section headings contain dots and spaces.
INSTANTIATE_TEST_SUITE_P(Tables, FormatsDoc, ::testing::ValuesIn(kCodeTables),
                         [](const ::testing::TestParamInfo<CodeTable>& i) { return std::string(i.param.ns); });

// The opposite direction of FormatsDoc: that one starts from the code's tables and would never
// notice a section that none of them names.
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
  // "Line" has to be the first column because the loop below reads the line number from cell 0.
  // With several matching tables the last one is taken.
  for (const MdTable& m : it->second.tables)
    if (m.Column("Line") == 0 && m.Column("Field") >= 0) t = &m;
  ASSERT_NE(t, nullptr) << "no table of lines and fields";
  const size_t fieldC = size_t(t->Column("Field"));
  // Has to stop the test when it fails, since the loop uses one index for both the document's rows
  // and kLines.
  ASSERT_EQ(t->rows.size(), std::size(dorinfo::kLines));
  for (size_t i = 0; i < t->rows.size(); ++i) {
    EXPECT_EQ(t->rows[i][0], std::to_string(dorinfo::kLines[i].number));
    EXPECT_EQ(t->rows[i][fieldC], "`" + std::string(dorinfo::kLines[i].name) + "`");
  }
}

// ---- KERFAL.CFG's lines and the questionnaire's answers ---------------------

// The table of a section whose header holds column.
const MdTable* TableWith(const std::string& section, const std::string& column) {
  // A missing section and a missing column both end in a null pointer, so callers test it before
  // use.
  auto it = Doc().find(section);
  if (it == Doc().end()) return nullptr;
  for (const MdTable& t : it->second.tables)
    if (t.Column(column) >= 0) return &t;
  return nullptr;
}

const std::string& SectionText(const std::string& section) {
  // Gives the returned reference something lasting to refer to. A missing section then fails the
  // caller's search for its "In the code" line, and the test can go on.
  static const std::string none;
  auto it = Doc().find(section);
  return it == Doc().end() ? none : it->second.text;
}

// "7-10" or "7".
std::pair<int, int> LineRange(const std::string& cell) {
  std::smatch m;
  // The whole cell must match: "7-10" gives {7, 10}, "7" gives {7, 7}. Anything else gives {-1,
  // -1}, which cannot pass for real line numbers.
  if (!std::regex_match(cell, m, std::regex(R"((\d+)(?:-(\d+))?)"))) return {-1, -1};
  const int first = std::stoi(m[1]);
  return {first, m[2].matched ? std::stoi(m[2]) : first};
}

// "number ..." or "text, N ...": how a line is read, as the code says it.
std::string ReadAs(CfgType type, size_t length) {
  // A number is named without its length, so a length stored for such a line is not compared with
  // the document.
  return type == CfgType::Number ? "number" : "text, " + std::to_string(length);
}
std::string ReadAsCell(const std::string& cell) {
  std::smatch m;
  // Cuts a remark off the end: "text, 35 or less" becomes "text, 35". A cell of another form comes
  // back whole, so the failure message shows what it says.
  return std::regex_search(cell, m, std::regex(R"(^(number|text, \d+))")) ? m[1].str() : cell;
}

TEST(FormatsDocument, KerfalCfgLinesAreTheCodesTable) {
  EXPECT_NE(SectionText("KERFAL.CFG").find("**In the code:** the table of lines `CfgLineTable()`"), std::string::npos);
  const MdTable* t = TableWith("KERFAL.CFG", "KFSETUP keeps");
  ASSERT_NE(t, nullptr) << "no table of the lines";
  const int meaningC = t->Column("Meaning"), doorC = t->Column("Door reads as"), setupC = t->Column("KFSETUP keeps"),
            fieldC = t->Column("`DoorConfig` field");
  // setupC is left out because TableWith chose the table by that very column.
  ASSERT_TRUE(meaningC >= 0 && doorC >= 0 && fieldC >= 0);
  const auto rows = CfgLineTable();
  ASSERT_EQ(t->rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const CfgLineRow& r = rows[i];
    const std::vector<std::string>& doc = t->rows[i];
    SCOPED_TRACE("line " + doc[0]);
    EXPECT_EQ(LineRange(doc[0]), std::make_pair(r.first, r.last));
    // rfind with position 0 tests the start of the cell, so the document may explain more after
    // the code's wording.
    EXPECT_EQ(doc[size_t(meaningC)].rfind(r.meaning, 0), 0u) << "the meaning starts with \"" << r.meaning << "\"";
    EXPECT_EQ(ReadAsCell(doc[size_t(doorC)]), ReadAs(r.door, r.stored));
    // Door and setup may read the line as different types, but both are held to the one stored
    // length.
    EXPECT_EQ(ReadAsCell(doc[size_t(setupC)]), ReadAs(r.setup, r.stored));
    EXPECT_EQ(doc[size_t(fieldC)], "`" + std::string(r.field) + "`");
  }
}

TEST(FormatsDocument, EarlierKerfalCfgLinesAreTheCodesTable) {
  const MdTable* t = TableWith("KERFAL.CFG", "Goes to line");
  ASSERT_NE(t, nullptr) << "no table of the earlier layout";
  const int readC = t->Column("Read as"), toC = t->Column("Goes to line");
  const auto rows = EarlierCfgLineTable();
  ASSERT_EQ(t->rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const EarlierCfgRow& r = rows[i];
    const std::vector<std::string>& doc = t->rows[i];
    SCOPED_TRACE("earlier line " + doc[0]);
    EXPECT_EQ(LineRange(doc[0]), std::make_pair(r.first, r.last));
    // A length of 0 in the row means that the text takes the stored length of the line it goes to.
    EXPECT_EQ(ReadAsCell(doc[size_t(readC)]), ReadAs(r.type, r.length ? r.length : CfgStoredLength(r.goesTo)));
    const std::string& to = doc[size_t(toC)];
    if (r.goesTo == 0) {
      EXPECT_EQ(to, "dropped");
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(to, m, std::regex(R"(^\d+(-\d+)?)"))) << to;
    EXPECT_EQ(LineRange(m[0]), std::make_pair(r.goesTo, r.goesTo + r.last - r.first));
  }
}

// These words are used twice, in the Characters column of the questionnaire table and as row names
// in the table of character sets, so the document must spell them alike in both.
std::string CharsName(AnswerChars c) {
  switch (c) {
    case AnswerChars::Names: return "names";
    case AnswerChars::FreeText: return "free text";
    case AnswerChars::Postcode: return "postcode";
    case AnswerChars::Numbers: return "numbers";
    case AnswerChars::YesNo: return "yes/no";
    case AnswerChars::NodeNumbers: return "node numbers";
  }
  return "?";
}

std::string RequiredName(Required r) {
  switch (r) {
    case Required::Never: return "no";
    case Required::Always: return "always";
    case Required::WhenSysop: return "when a sysop";
  }
  return "?";
}

TEST(FormatsDocument, QuestionnaireFieldsAreTheAnswersTable) {
  const std::string section = "The questionnaire screens";
  EXPECT_NE(SectionText(section).find("**In the code:** `kAnswerFields` in `doorcfg/answers.h`"), std::string::npos);
  const MdTable* t = TableWith(section, "KFSETUP calls it");
  ASSERT_NE(t, nullptr) << "no table of the fields";
  auto col = [t](const char* name) {
    const int c = t->Column(name);
    EXPECT_GE(c, 0) << name;
    // A missing column has been reported by now; index 0 takes its place because an ASSERT cannot
    // be used in a lambda that returns a value.
    return size_t(c < 0 ? 0 : c);
  };
  const size_t screenC = col("Screen"), roomC = col("Room"), typedC = col("Typed"), fillC = col("Fill cells"),
               charsC = col("Characters"), requiredC = col("Required"), datC = col("KERFAL.DAT field"),
               setupC = col("KFSETUP calls it");
  ASSERT_EQ(t->rows.size(), std::size(kAnswerFields));
  const auto datFields = cr::kFields.Rows();
  for (const AnswerField& f : kAnswerFields) {
    // Fields are numbered from 1 and table rows from 0, so field 1 is row 0. The row is found by
    // number and not by the order of kAnswerFields.
    const std::vector<std::string>& doc = t->rows[size_t(f.field - 1)];
    SCOPED_TRACE("field " + doc[0]);
    EXPECT_EQ(doc[0], std::to_string(f.field));
    EXPECT_EQ(doc[screenC], std::to_string(f.screen));
    EXPECT_EQ(doc[roomC], std::to_string(f.size));
    EXPECT_EQ(doc[typedC], std::to_string(f.maxLength));
    EXPECT_EQ(doc[fillC], std::to_string(f.fillCells));
    EXPECT_EQ(doc[charsC], CharsName(f.chars));
    EXPECT_EQ(doc[requiredC], RequiredName(f.required));
    // A negative datField means that the answer is not kept; otherwise it is an index into the
    // rows of cr::kFields, which supply the name.
    EXPECT_EQ(doc[datC], f.datField < 0 ? "not stored" : "`" + std::string(datFields[size_t(f.datField)].name) + "`");
    EXPECT_EQ(doc[setupC], "`" + std::string(f.setupLabel) + "`");
  }
}

// "32, 45, 48-57" (or "the names and 36, 64"): the codes of a set.
std::bitset<256> CodesOf(const std::string& cell, const std::map<std::string, std::bitset<256>>& named) {
  std::bitset<256> s;
  std::string list = cell;
  std::smatch m;
  // For "the names and 36, 64" the first group is "names" and the rest is the list of extra codes.
  // The set must already be in named; an unknown one adds nothing, and the comparison with the
  // code can then show the gap.
  if (std::regex_match(cell, m, std::regex(R"(the (.+?) and (.*))"))) {
    auto it = named.find(m[1]);
    if (it != named.end()) s = it->second;
    list = m[2];
  }
  const std::regex item(R"((\d+)(?:-(\d+))?)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it) {
    const int from = std::stoi((*it)[1]), to = (*it)[2].matched ? std::stoi((*it)[2]) : from;
    // Both ends belong to the range, so 48-57 sets ten codes. A code above 255 makes set() throw.
    for (int c = from; c <= to; ++c) s.set(size_t(c));
  }
  return s;
}

TEST(FormatsDocument, TheFieldsCharacterSetsAreTheCodes) {
  const MdTable* t = TableWith("The questionnaire screens", "Codes");
  ASSERT_NE(t, nullptr) << "no table of the character sets";
  const size_t codesC = size_t(t->Column("Codes"));
  std::map<std::string, std::bitset<256>> named;
  // Filled from the top down, so a row may build on sets from the rows above it but not on those
  // below.
  for (const auto& row : t->rows) named[row[0]] = CodesOf(row[codesC], named);
  // Written out by hand: a new AnswerChars value is not checked until it is added here.
  for (AnswerChars c : {AnswerChars::Names, AnswerChars::FreeText, AnswerChars::Postcode, AnswerChars::Numbers,
                        AnswerChars::YesNo, AnswerChars::NodeNumbers}) {
    // Checked before the index operator, which would quietly insert an empty set for a missing
    // name.
    ASSERT_TRUE(named.count(CharsName(c))) << CharsName(c);
    EXPECT_EQ(named[CharsName(c)], AllowedChars(c)) << CharsName(c);
  }
}

TEST(FormatsDocument, UserListLabelsAreTheAnswersTable) {
  const MdTable* t = TableWith("USERS.LST", "Language 2");
  ASSERT_NE(t, nullptr) << "no table of the labels";
  const size_t dutchC = size_t(t->Column("Language 1")), englishC = size_t(t->Column("Language 2"));
  // Counts the labelled fields alone, as the document has no row for a field without a label; it
  // therefore runs behind the field numbers.
  size_t i = 0;
  for (const AnswerField& f : kAnswerFields) {
    if (!f.dutchLabel) continue;
    ASSERT_LT(i, t->rows.size()) << "the document lacks the label of field " << f.field;
    SCOPED_TRACE(t->rows[i][0]);
    EXPECT_EQ(t->rows[i][dutchC], "`" + std::string(f.dutchLabel) + "`");
    EXPECT_EQ(t->rows[i][englishC], "`" + std::string(f.englishLabel) + "`");
    // Counted in bytes, which is the width on screen while a label takes one byte a character.
    EXPECT_LE(std::string(f.dutchLabel).size(), kUserListLabelWidth);
    EXPECT_LE(std::string(f.englishLabel).size(), kUserListLabelWidth);
    ++i;
  }
  // The assertion in the loop catches too few rows, this one too many.
  EXPECT_EQ(i, t->rows.size()) << "the document has labels the table lacks";
}

// Which answers KERFAL.DAT gives back, and the size each is cut to: what
// the table reads back, as its section says.
TEST(FormatsDocument, KerfalDatReadsBackWhatTheAnswersTableSays) {
  const MdTable* t = TableWith("KERFAL.DAT", "Read back into (cut to)");
  ASSERT_NE(t, nullptr);
  const size_t backC = size_t(t->Column("Read back into (cut to)"));
  // The capacity of one stored text, taken from the Name field and used below as the measure for
  // every answer read back.
  const size_t room = cr::Name.Cap();
  ASSERT_EQ(t->rows.size(), cr::kFieldCount);
  // Row k belongs to field k of the record, so the table has to follow the order of cr::kFields.
  for (size_t k = 0; k < cr::kFieldCount; ++k) {
    const std::string& cell = t->rows[k][backC];
    SCOPED_TRACE("KERFAL.DAT field " + std::to_string(k) + ": " + cell);
    const AnswerField* stored = nullptr;
    for (const AnswerField& f : kAnswerFields)
      if (f.datField == int(k)) stored = &f;
    // Two ways to the same cell: no answer is stored in this field, or one is stored but not taken
    // back.
    if (!stored || !stored->readBack) {
      EXPECT_EQ(cell, "not read");
      continue;
    }
    std::smatch m;
    const bool cut = std::regex_search(cell, m, std::regex(R"(\((\d+)\)$)"));
    // An answer smaller than the stored field loses its tail, and the cell must end in its size.
    // If room were 35, a size of 20 would need "(20)" at the end, while a size of 35 or more must
    // show no number.
    if (stored->size < room) {
      ASSERT_TRUE(cut) << "the field is read back cut to " << int(stored->size);
      EXPECT_EQ(std::stoul(m[1]), stored->size);
    } else {
      EXPECT_FALSE(cut) << "the answer holds the whole field";
    }
  }
}

}  // namespace
}  // namespace kf
