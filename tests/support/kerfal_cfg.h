// KERFAL.CFG for end-to-end tests of the door, laid out line by line as the
// sysop's file is (61 lines, CR LF), independently of the door's reader.
// The defaults: English, levels 20 and 50, no password, no notice, a few
// flags, three questions, incomplete callers admitted, and the field
// positions of the test screens tests/door/data/kerfal-*.ans.
//
//   KerfalCfg cfg; cfg.notify = "J";
//   WriteFileText(node.DoorDir() + "/KERFAL.CFG", cfg.Text());
#pragma once

#include <array>
#include <string>

namespace kf::test {

struct KerfalCfg {
  std::string language = "2";
  std::string normalLevel = "20";
  std::string sysopLevel = "50";
  std::string askPassword = "N";
  std::string notify = "N";
  std::array<std::string, 4> userSet{"A1A3", "", "", ""};
  std::array<std::string, 4> sysopSet{"A1A2", "B3", "", "D8"};
  std::array<std::string, 4> userReset{"", "", "", ""};
  std::array<std::string, 4> sysopReset{"", "B3", "", ""};
  std::array<std::string, 3> questions{"Modem", "Heard of us", "Hobby"};
  std::string admit = "1";
  std::string tries = "3";
  // Field positions matching tests/door/data/kerfal-*.ans; emptyPositions
  // writes lines 28-61 empty, as KFCHANGE leaves them.
  std::array<int, 17> col{26, 26, 26, 26, 26, 26, 26, 26, 26, 26, 36, 36, 20, 20, 20, 20, 22};
  std::array<int, 17> row{3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 5, 6, 16, 17, 18, 19, 21};
  bool emptyPositions = false;

  std::string Text() const {
    std::string t;
    auto add = [&t](const std::string& l) { t += l + "\r\n"; };
    add("KERFAL CFG FILE");
    add(language);
    add(normalLevel);
    add(sysopLevel);
    add(askPassword);
    add(notify);
    for (const auto* g : {&userSet, &sysopSet, &userReset, &sysopReset})
      for (const std::string& l : *g) add(l);
    for (const std::string& q : questions) add(q);
    add(admit);
    add(tries);
    for (int c : col) add(emptyPositions ? "" : std::to_string(c));
    for (int r : row) add(emptyPositions ? "" : std::to_string(r));
    return t;
  }
};

}  // namespace kf::test
