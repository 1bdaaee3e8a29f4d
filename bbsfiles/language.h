// Remote Access's language texts: LANGUAGE.RA and the .RAL text files, with
// built-in English texts when no language file is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/record.h"
#include "platform/files.h"

namespace kf {

// One record of LANGUAGE.RA; record n describes language n (from 1).
constexpr size_t kLanguageRecordSize = 466;
struct LanguageLayout {
  static constexpr size_t kSize = kLanguageRecordSize;
};
using LanguageRecord = Record<LanguageLayout>;

namespace lang {
using Layout = LanguageLayout;
constexpr PStrField<Layout> Name{0, 20};
constexpr PStrField<Layout> RalFileName{22, 60};  // with or without a path
constexpr PStrField<Layout> TextFileDir{144, 60};  // searched first for text files

inline constexpr auto kFields = MakeFieldTable<Layout>(
    KF_FIELD(Name), KF_FIELD(RalFileName), KF_FIELD(TextFileDir));
}  // namespace lang

struct LanguageState {
  // The texts shown around a DOS shell (language texts 72 and 73 with CR LF
  // before and after), prepared by the door start-up for the program runner.
  std::string shellEnterText;
  std::string shellLeaveText;
  // The LANGUAGE.RA record last read (the caller's language, language 1,
  // or the fall-back "Default").
  LanguageRecord record;
  // The open .RAL file, the name it was opened by, and its number of
  // texts; 0 texts: no texts read from it (yet).
  DosFile ralFile;
  std::string ralName;
  uint16_t textCount = 0;
};
LanguageState& Language();

// Text n in the chosen language, else the built-in English text. A colour
// the .RAL file gives the text comes as the colour code `An: (a backquote
// code) in front of it, or after its first blank when the stored text holds
// a character 255.
std::string GetText(uint16_t number);
// The same text with its colour apart: the characters (cut as GetText cuts
// them beside the code), the colour attribute (0: none) and where in the
// characters the colour starts.
struct ColouredText {
  std::string text;
  uint8_t colour = 0;
  size_t colourAt = 0;
};
ColouredText GetColouredText(uint16_t number);
// Reads record `language` of LANGUAGE.RA (in the start directory, else the
// system directory) into memory; true when it was there and its .RAL file
// could be opened (it stays open for LoadRalTexts).
bool OpenLanguage(uint8_t language);
// Whether the .RAL file of that name can be opened for reading (it stays
// open for LoadRalTexts).
bool CanOpenRalFile(std::string_view name);
// Reads the number of texts of the .RAL file of the record in memory,
// opened here unless OpenLanguage or CanOpenRalFile opened it by that name;
// nothing when the record names none. A file that cannot be opened or read
// is a run-time error.
void LoadRalTexts();
void CloseLanguage();
std::string FormatDate(const std::string& date, uint8_t format);
std::string FlagsText(uint8_t flags);

// The name of the caller's language and its text-file directory, from the
// record held in memory.
std::string LanguageName();
std::string LanguageTextDir();

}  // namespace kf
