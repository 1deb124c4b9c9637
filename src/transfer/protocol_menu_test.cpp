/*
 * Runs ChooseProtocol with scripted keys against a protocol table and a user file written by the
 * fixture, and checks the returned template, the screen and the default key left in the user file.
 * The user record exists twice, on disk and in the session, and some tests make the two differ to
 * see which one a call used. Where a test loops over cases, a TakeScreen before the call drops
 * earlier output, so that the next one holds the output of that call alone.
 */
#include "transfer/protocol_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/shell_session.h"
#include "host/records.h"

namespace korvash {
namespace {

using testing::ShellSession;

struct Row {
  char key;
  std::string name;
  uint8_t batch;
  std::string command;
};

class MenuTest : public ::testing::Test {
 protected:
  MenuTest() {
    // Must be the record that Caller writes and StoredDefault reads back.
    t.s.UserRecordNumber = 2;
    Caller('Z');
  }

  // The caller's record in userfile.dat and in memory.
  void Caller(char default_key) {
    UserRecord user = UserRecord::New();
    user.SetUserName("Reed Calloway");
    user.SetSecurityLevel(255);
    user.SetDefaultProtocol(default_key);
    t.WriteRecord("DATA/userfile.dat", 1, UserRecord::New());
    t.WriteRecord("DATA/userfile.dat", 2, user);
    t.s.UserRecord = user;
  }

  // The rows are laid end to end as whole records, so the first row is record 1 and the order here
  // is the order of the menu.
  void Table(const std::vector<Row>& rows) {
    std::string data;
    for (const Row& row : rows) {
      ProtocolRecord record = ProtocolRecord::New();
      record.SetProtocolKey(row.key);
      record.SetProtocolName(row.name);
      record.SetProtocolBatch(row.batch);
      record.SetProtocolCommand(row.command);
      data.append(reinterpret_cast<const char*>(record.bytes().data()), ProtocolRecord::kSize);
    }
    t.WriteFile("download.cfg", data);
  }

  char StoredDefault() {
    // Record 1 takes up the first kSize bytes; cutting them off leaves the caller's record 2 at
    // the front.
    std::string data = t.ReadFile("DATA/userfile.dat").substr(UserRecord::kSize);
    auto record = UserRecord::FromBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), UserRecord::kSize));
    return record.value().DefaultProtocol();
  }

  ShellSession t;
};

// Only Xmodem is a single-file protocol; it is offered all the same, because the tests using this
// table pass batch_only as 0.
const std::vector<Row> kDemo = {
    {'Z', "Zmodem", 1, "sz -b %3"},
    {'X', "Xmodem", 0, "sx -b %3"},
    {'Y', "Ymodem", 1, "sb -b %3"},
};

// The prompts as a plain terminal shows them, without the ^C colour codes that ChooseProtocol puts
// in.
constexpr char kWithDefault[] = "Protocol (? for list) [Enter=Zmodem]: ";
constexpr char kWithout[] = "Protocol (? for list): ";

TEST_F(MenuTest, EnterTakesTheDefaultAndEveryChoiceIsWrittenBack) {
  Table(kDemo);
  struct Case {
    std::vector<std::string> keys;
    std::string result;
    char stored;
  };
  const Case cases[] = {
      {{"\r"}, "sz -b %3", 'Z'},
      {{"y"}, "sb -b %3", 'Y'},  // typed letters are upper-cased
      {{"Q"}, "", 'Z'},
      {{"a", "?", "X"}, "sx -b %3", 'X'},  // a key not offered is ignored
  };
  for (const Case& c : cases) {
    // Sets file and memory back to Z, since the case before may have saved another key: without
    // this the Q case would find the Y of the case above it.
    Caller('Z');
    // The stored record differs from the copy in memory: the choice is made
    // on the stored one, which then is the copy in memory.
    UserRecord stored = t.s.UserRecord;
    // Level 10 is only on disk and 255 only in memory, so finding 10 in the session afterwards
    // proves that the stored record was read before the choice was saved.
    stored.SetSecurityLevel(10);
    t.WriteRecord("DATA/userfile.dat", 2, stored);
    t.script.assign(c.keys.begin(), c.keys.end());
    t.TakeScreen();
    EXPECT_EQ(ChooseProtocol(t.s, 0), c.result) << c.keys.front();
    EXPECT_EQ(StoredDefault(), c.stored) << c.keys.front();
    const std::string screen = t.TakeScreen();
    // A search from the end limited to position 0 is a test for the start of the text: with the
    // default on offer, no list may come before the prompt.
    EXPECT_EQ(screen.rfind(kWithDefault, 0), 0u) << screen;
    if (c.result.empty()) {
      EXPECT_EQ(t.s.UserRecord.SecurityLevel(), 255) << "nothing read or written on Q";
    } else {
      EXPECT_EQ(t.s.UserRecord.SecurityLevel(), 10);
    }
  }
}

// The default is on offer, so the prompt comes first; ? brings the list and then the same prompt
// again.
TEST_F(MenuTest, TheListIsShownBetweenTwoRules) {
  Table(kDemo);
  t.script = {"?", "Q"};
  EXPECT_EQ(ChooseProtocol(t.s, 0), "");
  // A plain terminal: a rule is an empty line.
  EXPECT_EQ(t.TakeScreen(), std::string(kWithDefault) + "?\r\n" +
                                "\r\n"
                                "(Z) Zmodem                 \r\n"
                                "(X) Xmodem                 \r\n"
                                "(Y) Ymodem                 \r\n"
                                "(Q) Quit\r\n"
                                "\r\n" +
                                kWithDefault + "Q\r\n");
}

TEST_F(MenuTest, OddTables) {
  std::vector<Row> many;
  // One row more than kMaxProtocols, with keys A to U: i = 19 gives T and p19, the last one
  // offered, and i = 20 gives U, which must be left out.
  for (int i = 0; i < 21; ++i) {
    many.push_back(
        {static_cast<char>('A' + i), "P" + std::to_string(i), 1, "p" + std::to_string(i)});
  }
  struct Case {
    std::string what;
    std::vector<Row> rows;
    char default_key;
    int16_t batch_only;
    std::vector<std::string> keys;
    std::string result;
    std::string shown;  // a part of the screen
  };
  const Case cases[] = {
      {"the same key twice: the first is chosen, the last names the default",
       {{'Z', "First", 1, "one"}, {'Z', "Second", 1, "two"}},
       'Z',
       0,
       {"\r"},
       "one",
       "[Enter=Second]: "},
      {"a Q record quits", {{'Q', "Quick", 1, "q"}}, 'Q', 0, {"Q"}, "", "[Enter=Quick]: "},
      {"a ? record lists",
       {{'?', "Mystery", 1, "m"}, {'Z', "Z", 1, "z"}},
       'Z',
       0,
       {"?", "Z"},
       "z",
       "(?) Mystery"},
      {"a lower-case key cannot be chosen",
       {{'z', "Lower", 1, "low"}},
       'z',
       0,
       {"z", "?", "Q"},
       "",
       "(z) Lower"},
      {"a default not offered: the list first, Enter not taken",
       {{'Z', "Zmodem", 1, "sz"}},
       'K',
       0,
       {"\r", "Z"},
       "sz",
       "(Q) Quit\r\n\r\n" + std::string(kWithout)},
      {"batch only: single-file protocols are neither listed nor the default",
       {{'X', "Xmodem", 0, "sx"}, {'Y', "Ymodem", 1, "sb"}},
       'X',
       1,
       {"X", "Y"},
       "sb",
       "\r\n(Y) Ymodem                 \r\n(Q) Quit"},
      {"a template of blanks is no choice", {{'B', "Blank", 1, "   "}}, 'B', 0, {"\r"}, "", ""},
      {"a template of 48 characters comes whole",
       {{'F', "Full", 1, std::string(48, 'f')}},
       'F',
       0,
       {"\r"},
       std::string(48, 'f'),
       ""},
      {"the 21st record is not offered", many, 'U', 0, {"U", "T"}, "p19", "(T) P19"},
  };
  // The case with 21 rows has U as its default. As U is not offered, the list comes first, the
  // typed U is ignored and T returns p19.
  for (const Case& c : cases) {
    Table(c.rows);
    Caller(c.default_key);
    t.script.assign(c.keys.begin(), c.keys.end());
    t.TakeScreen();
    EXPECT_EQ(ChooseProtocol(t.s, c.batch_only), c.result) << c.what;
    const std::string screen = t.TakeScreen();
    // An empty `shown` is found in every text, so those cases check the returned template alone.
    EXPECT_NE(screen.find(c.shown), std::string::npos) << c.what << "\n" << screen;
    // The search above can only prove that a text is there; that a protocol was left out needs a
    // check of its own.
    if (c.what.starts_with("batch")) {
      EXPECT_EQ(screen.find("Xmodem"), std::string::npos);
    }
    if (c.what.starts_with("the 21st")) {
      EXPECT_EQ(screen.find("(U)"), std::string::npos);
    }
  }
}

TEST_F(MenuTest, AnEmptyOrMissingTableOffersOnlyQuit) {
  for (bool missing : {true, false}) {
    if (missing) {
      (void)t.disk.Remove("/host/download.cfg");
    } else {
      // An empty file holds no records, so it must give the same menu as a missing one.
      t.WriteFile("download.cfg", "");
    }
    // With no protocols the accepted keys are only Q and ?, so Enter and Z are ignored and leave
    // no trace on the expected screen.
    t.script = {"\r", "Z", "?", "Q"};
    t.TakeScreen();
    EXPECT_EQ(ChooseProtocol(t.s, 0), "");
    EXPECT_EQ(t.TakeScreen(), "\r\n(Q) Quit\r\n\r\n" + std::string(kWithout) + "?\r\n" +
                                  "\r\n(Q) Quit\r\n\r\n" + kWithout + "Q\r\n");
    // Made when missing, with the upper-case name of a file the program makes.
    EXPECT_EQ(t.disk.Contents(missing ? "/host/DOWNLOAD.CFG" : "/host/download.cfg"), "");
    // The second pass writes the lower-case name; the file made in this one would otherwise lie
    // beside it.
    if (missing) (void)t.disk.Remove("/host/DOWNLOAD.CFG");
    EXPECT_EQ(StoredDefault(), 'Z');
  }
}

TEST_F(MenuTest, ACallerWhoIsGoneChoosesNothingAndNothingIsWritten) {
  Table(kDemo);
  // Level 99 is in memory only. Reading the stored record would bring back 255, so a 99 at the end
  // shows that the record was not loaded.
  t.s.UserRecord.SetSecurityLevel(99);
  t.script.clear();
  t.console.gone = true;
  EXPECT_EQ(ChooseProtocol(t.s, 0), "");
  EXPECT_FALSE(t.s.Online);
  EXPECT_EQ(t.s.UserRecord.SecurityLevel(), 99);
  EXPECT_EQ(StoredDefault(), 'Z');
}

}  // namespace
}  // namespace korvash
