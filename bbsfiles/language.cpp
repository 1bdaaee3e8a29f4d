// Remote Access's language texts: the language table LANGUAGE.RA, the open
// .RAL text file and the built-in English texts the runtime falls back to.
#include "bbsfiles/language.h"

#include <algorithm>
#include <utility>

#include "bbsfiles/raconfig.h"
#include "core/exitinfo.h"
#include "core/frame.h"
#include "core/text.h"
#include "platform/exit.h"

namespace kf {

namespace {

// A row pairs a language text number with its English wording. The lookup function below has the
// same name and hides this one, so code after it must write "struct BuiltinText" to mean the type.
struct BuiltinText {
  uint16_t number;
  const char* text;
};

// The runtime's own texts in English, used when no language file is open or
// the file has no such text.
constexpr BuiltinText kBuiltinTexts[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};
// Adding or removing a row must change this count too, or the build stops.
static_assert(std::size(kBuiltinTexts) == 87);

// Searches the table from the top, so the first row with the number wins. A number without a row
// gives an empty string, not an error.
std::string BuiltinText(uint16_t number) {
  for (const auto& t : kBuiltinTexts)
    if (t.number == number) return t.text;
  return {};
}

}  // namespace

// The one shared state, constructed on the first call. OpenLanguage fills its record, LoadRalTexts
// its file and count, and GetText reads the latter two.
LanguageState& Language() {
  static LanguageState s;
  return s;
}

std::string LanguageName() { return Language().record.Get(lang::Name); }
std::string LanguageTextDir() { return Language().record.Get(lang::TextFileDir); }

namespace {

// A stored start position of the .RAL file as a file position.
uint32_t RalPosition(uint16_t stored) { return uint16_t(stored - stored / 256); }

// Reads a little-endian 16-bit word. On failure *value keeps what it held.
bool ReadWordAt(DosFile& f, uint64_t pos, uint16_t* value) {
  uint8_t b[2];
  if (f.Seek(pos) != 0 || f.ReadExact(b, 2) != 0) return false;
  *value = GetLe16(b);
  return true;
}

// Fetches text n of the open .RAL file: its characters (trailing 0 and 255
// removed), its colour byte and where the colour goes. False when a file
// operation failed or the file's positions do not describe a text inside
// the file.
bool FetchRalText(uint16_t n, ColouredText* text) {
  LanguageState& L = Language();
  DosFile& f = L.ralFile;
  uint64_t size = 0;
  if (!f.IsOpen() || f.Size(&size) != 0) return false;
  uint16_t stored = 0;
  if (!ReadWordAt(f, 2u * n, &stored)) return false;
  uint64_t start = RalPosition(stored);
  uint64_t end = size;
  if (n < L.textCount) {
    if (!ReadWordAt(f, 2u * n + 2, &stored)) return false;
    end = RalPosition(stored);
  }
  // The colour byte must lie inside the file and the text may not run
  // backwards or past the end.
  if (start >= size || end > size || end < start + 1) return false;
  uint64_t length = end - start - 1;
  if (length > 255) length = 255;
  uint8_t buf[256];
  if (f.Seek(start) != 0 || f.ReadExact(buf, size_t(length) + 1) != 0) return false;
  std::string t(reinterpret_cast<const char*>(buf + 1), size_t(length));
  const bool has255 = t.find(char(0xFF)) != std::string::npos;
  while (!t.empty() && (t.back() == '\0' || t.back() == char(0xFF))) t.pop_back();
  text->colour = buf[0];
  // With a character 255 in it the colour starts after the first blank.
  const size_t blank = has255 ? t.find(' ') : std::string::npos;
  text->colourAt = blank == std::string::npos ? 0 : blank + 1;
  text->text = std::move(t);
  return true;
}

// The colour code that GetText puts into a text of colour c.
std::string ColourCode(uint8_t c) { return "`A" + std::to_string(c) + ":"; }

// Text n as fetched, without the built-in text: empty when a fetch failed.
ColouredText FetchedText(uint16_t number, bool* failed) {
  ColouredText t;
  *failed = number >= 1 && number <= Language().textCount && !FetchRalText(number, &t);
  if (*failed) t = ColouredText{};
  return t;
}

bool OpenShared(DosFile& f, const std::string& path) {
  return f.Open(path, Access::Read, Share::DenyWrite) == 0;
}

}  // namespace

std::string GetText(uint16_t number) {
  bool failed = false;
  ColouredText t = FetchedText(number, &failed);
  if (failed) return {};
  std::string text = t.text;
  if (t.colour != 0) text.insert(t.colourAt, ColourCode(t.colour));
  text = Cut(text);
  if (text.empty()) text = BuiltinText(number);
  return text;
}

ColouredText GetColouredText(uint16_t number) {
  bool failed = false;
  ColouredText t = FetchedText(number, &failed);
  if (failed) return {};
  if (t.colour == 0) {
    t.text = Cut(t.text);
    if (t.text.empty()) t.text = BuiltinText(number);
    return t;
  }
  // What GetText keeps of the characters beside the code.
  const size_t room = kMaxPStr - ColourCode(t.colour).size();
  if (t.text.size() > room) t.text.resize(room);
  t.colourAt = std::min(t.colourAt, t.text.size());
  return t;
}

bool OpenLanguage(uint8_t language) {
  LanguageState& L = Language();
  DosFile f;
  // A FIFO or a device in the start directory is named, not passed over.
  if (!OpenShared(f, JoinPath(Frame().startDir, "Language.Ra")) &&
      (LastFileFault().refused || !OpenShared(f, JoinPath(RaSystemDir(), "Language.Ra"))))
    return false;
  uint64_t size = 0;
  if (language == 0 || f.Size(&size) != 0 || size / kLanguageRecordSize < language) return false;
  LanguageRecord rec;
  if (f.Seek(uint64_t(language - 1) * kLanguageRecordSize) != 0 ||
      f.ReadExact(rec.data(), kLanguageRecordSize) != 0)
    return false;
  f.Close();
  L.record = rec;
  const std::string name = L.record.Get(lang::RalFileName);
  return !name.empty() && CanOpenRalFile(name);
}

bool CanOpenRalFile(std::string_view name) {
  LanguageState& L = Language();
  CloseLanguage();
  if (!OpenShared(L.ralFile, std::string(name))) return false;
  L.ralName = name;
  return true;
}

void LoadRalTexts() {
  LanguageState& L = Language();
  std::string name = L.record.Get(lang::RalFileName);
  if (name.empty()) return;
  // Opened once: by the look that chose it, or here.
  int err = 0;
  if (!L.ralFile.IsOpen() || L.ralName != name) {
    CloseLanguage();
    err = L.ralFile.Open(name, Access::Read, Share::DenyWrite);
    L.ralName = name;
  }
  uint8_t b[2];
  if (err == 0) err = L.ralFile.Seek(0);
  if (err == 0) err = L.ralFile.ReadExact(b, 2);
  if (err != 0) {
    CloseLanguage();
    RunError(err, KF_HERE);
  }
  L.textCount = GetLe16(b);
}

void CloseLanguage() {
  LanguageState& L = Language();
  L.ralFile.Close();
  L.ralName.clear();
  L.textCount = 0;
}

// Takes month, day and year from fixed places, whatever the separators: "12-25-96" gives "25-12-96
// " in format 1 and "25-Dec-96" by default. The trailing blanks keep the numeric forms and
// "Invalid  " at nine characters, the width of the form with a three-letter month.
std::string FormatDate(const std::string& date, uint8_t format) {
  std::string d = date.substr(0, 8);
  // Padding keeps the substr calls below within range for a short date, which is then rejected by
  // its original length.
  d.resize(8, ' ');
  std::string mm = d.substr(0, 2), dd = d.substr(3, 2), yy = d.substr(6, 2);
  int32_t month = StrToInt(mm), day = StrToInt(dd), year = StrToInt(yy);
  if (date.size() < 8 || month < 1 || month > 12 || day < 1 || day > 31 || year < 0 || year > 99)
    return "Invalid  ";
  if (format == 0) format = ExitInfo().Get(ei::DateFormatCode);
  switch (format) {
    case 1: return dd + "-" + mm + "-" + yy + " ";
    case 2: return mm + "-" + dd + "-" + yy + " ";
    case 3: return yy + "-" + mm + "-" + dd + " ";
    default: return dd + "-" + GetText(uint16_t(383 + month)) + "-" + yy;
  }
}

// The lowest bit comes first: 5 gives "X-X-----". The loop stops after the highest set bit, and
// the padding supplies the remaining dashes.
std::string FlagsText(uint8_t flags) {
  std::string s;
  while (flags != 0) {
    s += (flags & 1) ? 'X' : '-';
    flags >>= 1;
  }
  while (s.size() < 8) s += '-';
  return s;
}

}  // namespace kf
