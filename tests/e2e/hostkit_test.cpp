// The host kit tool, run as the real binary.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "harness/file_bytes.h"
#include "harness/host_fixture.h"
#include "harness/temp_dir.h"
#include "host/control_file.h"
#include "host/records.h"

namespace korvash {
namespace {

namespace fs = std::filesystem;
using testing::ReadWhole;
using testing::RunTool;
using testing::TempDir;
using testing::ToolResult;
using testing::WriteWhole;

// Puts the binary's path in front of the arguments, so callers list only what a user would type
// after the program name. Calls here leave the directory at "/" and pass host paths built from a
// TempDir.
ToolResult Kit(std::vector<std::string> args, const std::string& directory = "/") {
  args.insert(args.begin(), KORVASH_HOSTKIT_BINARY);
  return RunTool(args, directory);
}

// Cuts a file into consecutive records of R::kSize bytes and decodes each with R::FromBytes. Bytes
// after the last whole record are dropped silently, so 534 bytes of 106-byte records give five
// records. Tests that care about the exact length must therefore check the file size as well.
template <typename R>
std::vector<R> Records(const std::string& path) {
  std::string bytes = ReadWhole(path);
  std::vector<R> out;
  // Adding to the offset, rather than subtracting kSize from the size, keeps the unsigned
  // arithmetic from wrapping when the file is shorter than one record; such a file gives an empty
  // vector.
  for (size_t at = 0; at + R::kSize <= bytes.size(); at += R::kSize) {
    auto span =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + at, R::kSize);
    out.push_back(R::FromBytes(span).release_value());
  }
  return out;
}

// Splits at '\n' only, so a '\r' before it stays at the end of the line; the BBS.LOG check relies
// on that. A final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line on standard error, nothing on standard output.
void ExpectOneErrorLine(const ToolResult& r, int status) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.out, "");
  // This must stop the helper on empty text. There, find() gives npos and size() - 1 wraps round
  // to the same value, so the next check would pass with no message printed.
  ASSERT_FALSE(r.err.empty());
  // The first newline has to be the last character, which proves both that there is one line and
  // that it is terminated.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("korvash-hostkit: ", 0), 0u) << r.err;
}

// googletest builds a new fixture object for each test, so every test gets its own temp_. The
// "host" folder inside it is only named here, not created, which lets a test check whether the
// tool made it.
class HostKitDemo : public ::testing::Test {
 protected:
  std::string host() const { return temp_.Join("host"); }
  // Puts the command and the host folder before the options, so Demo({"--force"}) runs "demo
  // <host> --force".
  ToolResult Demo(std::vector<std::string> options) {
    options.insert(options.begin(), {"demo", host()});
    return Kit(options);
  }
  TempDir temp_;
};

TEST_F(HostKitDemo, WritesACompleteHost) {
  // Password, date and minute are fixed here so that exact values can be expected below. What the
  // tool picks without them is checked in DefaultsAreRandomPasswordTodayAndNow.
  ToolResult r = Demo({"--password", "Open Sesame", "--date", "260105", "--logon-minute", "600"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "host = " + host() + "\nsysop = Reed Calloway\npassword = Open Sesame\n");
  EXPECT_EQ(r.err, "");

  // Sizes are written as record count times record size. The node file has five records for four
  // nodes because record 0 is the local console: 5 * 106 = 530 bytes.
  const std::pair<std::string, uintmax_t> sizes[] = {
      {"syspaths.cfg", 360},           {"MAIN.CFG", 358},
      {"channels.cfg", 4 * 64},        {"download.cfg", 3 * 73},
      {"DATA/userfile.dat", 4 * 1048}, {"CTL/control.dat", 5 * 106},
  };
  for (const auto& [file, size] : sizes) {
    // A missing file has to end the test here, since fs::file_size throws for a path that does not
    // exist.
    ASSERT_TRUE(fs::exists(host() + "/" + file)) << file;
    EXPECT_EQ(fs::file_size(host() + "/" + file), size) << file;
  }

  SystemPaths paths = Records<SystemPaths>(host() + "/syspaths.cfg").at(0);
  // The record stores DOS paths from the root of C:, while the test finds the same folders below
  // host(): C:\DATA is host()/DATA and C:\CTL is host()/CTL.
  EXPECT_EQ(paths.MainDir(), "C:\\KORVASH");
  EXPECT_EQ(paths.DataDir(), "C:\\DATA");
  EXPECT_EQ(paths.TextDir(), "C:\\TXT");
  EXPECT_EQ(paths.ControlDir(), "C:\\CTL");
  EXPECT_EQ(paths.ExtraPath(), "C:\\FILES");

  HostConfig config = Records<HostConfig>(host() + "/MAIN.CFG").at(0);
  EXPECT_EQ(config.SystemName(), "Korvash Demo BBS");
  EXPECT_EQ(config.SysopName(), "Reed Calloway");
  EXPECT_EQ(config.IdleLimit(), 300);
  EXPECT_EQ(config.PauseText(), "[Press any key]");
  EXPECT_EQ(config.RemoteSysopAllowed(), 1);
  EXPECT_EQ(config.PortDriver(), 0);
  EXPECT_EQ(config.NodeCount(), 4);
  EXPECT_EQ(config.InputFieldShown(), 1);
  EXPECT_EQ(config.MultitaskerFlag(), 0);
  // No fixed value is expected for the system password. It has to be present and, by
  // SameWhenCompared, differ from the password given on the command line.
  EXPECT_FALSE(config.SystemPassword().empty());
  EXPECT_FALSE(SameWhenCompared(config.SystemPassword(), "Open Sesame"));

  std::string ctl_bytes = ReadWhole(host() + "/KORVASH/korvash.ctl");
  // Checks the raw bytes before parsing: the password must be on the line straight after the
  // level, with both lines ended by CR LF.
  EXPECT_NE(ctl_bytes.find("255\r\nOpen Sesame\r\n"), std::string::npos);
  ControlFile ctl = ParseControlFile(ctl_bytes).release_value();
  EXPECT_EQ(ctl.RequiredLevel(), 255);
  EXPECT_EQ(ctl.password, "Open Sesame");

  // The order of the callers matters, because node records refer to them by number, counted from
  // 1.
  auto users = Records<UserRecord>(host() + "/DATA/userfile.dat");
  const UserRecord& sysop = users.at(0);
  EXPECT_EQ(sysop.UserName(), "Reed Calloway");
  EXPECT_EQ(sysop.SecurityLevel(), 255);
  EXPECT_EQ(sysop.GraphicsMode(), 2);
  EXPECT_EQ(sysop.PageLength(), 24);
  EXPECT_EQ(sysop.DailyMinutes(), 120);
  EXPECT_EQ(sysop.MinutesUsed(), 0);
  EXPECT_EQ(sysop.LastCallDate(), "260105");
  EXPECT_EQ(sysop.NormalColour(), 9);
  EXPECT_EQ(sysop.PromptColour(), 1);
  EXPECT_EQ(sysop.InputColour(), 2);
  EXPECT_EQ(sysop.RuleColour(), 7);
  EXPECT_EQ(sysop.DefaultProtocol(), 'Z');
  EXPECT_TRUE(ctl.Lists(sysop.UserName()));
  EXPECT_TRUE(ctl.Lists(users.at(1).UserName()));
  EXPECT_LT(users.at(1).SecurityLevel(), 255);      // listed, level too low
  EXPECT_FALSE(ctl.Lists(users.at(2).UserName()));  // not listed
  EXPECT_TRUE(ctl.Lists(users.at(3).UserName()));   // listed, plain text
  EXPECT_EQ(users.at(3).GraphicsMode(), 0);
  EXPECT_EQ(users.at(3).SecurityLevel(), 255);

  auto nodes = Records<NodeRecord>(host() + "/CTL/control.dat");
  EXPECT_EQ(nodes.at(0).ConnectSpeed(), 0);
  // Caller number 1 is users.at(0), the sysop; number 2 on the next node is users.at(1). The name
  // is stored in the node record too, so number and name must agree.
  EXPECT_EQ(nodes.at(0).NodeUserRecord(), 1);
  EXPECT_EQ(nodes.at(0).NodeUserName(), "Reed Calloway");
  EXPECT_FALSE(nodes.at(0).NodeActivity().empty());
  EXPECT_EQ(nodes.at(0).NodeLogonMinute(), 600);
  EXPECT_EQ(nodes.at(0).NodeCallDate(), "260105");
  EXPECT_EQ(nodes.at(1).ConnectSpeed(), 28800);
  EXPECT_EQ(nodes.at(1).NodeUserRecord(), 2);
  EXPECT_EQ(nodes.at(1).NodeUserName(), users.at(1).UserName());
  EXPECT_EQ(nodes.at(2).NodeWaiting(), -1);
  EXPECT_GE(nodes.at(2).ConnectSpeed(), 0);
  // Compares whole records, so an unused node may not differ from a new record in any field that
  // the comparison covers.
  EXPECT_EQ(nodes.at(3), NodeRecord::New());
  EXPECT_EQ(nodes.at(4), NodeRecord::New());

  auto channels = Records<ChannelRecord>(host() + "/channels.cfg");
  // The customary PC port addresses and interrupts of COM1 to COM4. Ports 1 and 3 share IRQ 4, and
  // ports 2 and 4 share IRQ 3.
  const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  const int16_t irqs[] = {4, 3, 4, 3};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(channels.at(n).CommPort(), n + 1);
    EXPECT_EQ(channels.at(n).PortBase(), bases[n]);
    EXPECT_EQ(channels.at(n).PortIrq(), irqs[n]);
    EXPECT_EQ(channels.at(n).Handshake(), 1);
    EXPECT_EQ(channels.at(n).ChannelRate(), 38400);
  }

  auto protocols = Records<ProtocolRecord>(host() + "/download.cfg");
  // Has to be an ASSERT, because operator[] below does no bounds check.
  ASSERT_EQ(protocols.size(), 3u);
  EXPECT_EQ(protocols[0].ProtocolKey(), 'Z');
  EXPECT_EQ(protocols[0].ProtocolName(), "Zmodem");
  EXPECT_EQ(protocols[0].ProtocolBatch(), 1);
  EXPECT_EQ(protocols[0].ProtocolCommand(), "sz -b %3");
  EXPECT_EQ(protocols[1].ProtocolKey(), 'X');
  EXPECT_EQ(protocols[1].ProtocolBatch(), 0);
  EXPECT_EQ(protocols[1].ProtocolCommand(), "sx -b %3");
  EXPECT_EQ(protocols[2].ProtocolKey(), 'Y');
  EXPECT_EQ(protocols[2].ProtocolCommand(), "sb -b %3");

  // The leading CR LF in the search text means "!100" must start a line, and not the first one.
  EXPECT_NE(ReadWhole(host() + "/TXT/LOGOFF.MNU").find("\r\n!100"), std::string::npos);
  for (const char* file :
       {"TXT/MAIN.ANS", "TXT/MAIN.ASC", "TXT/STORM.TXT", "DATA/NETWORK.LOG", "DATA/DAYSTATS.LOG"}) {
    EXPECT_GT(fs::file_size(host() + "/" + file), 0u) << file;
  }
  EXPECT_FALSE(fs::exists(host() + "/TXT/MAIN.MNU"));  // SHOW MAIN falls back to .ANS/.ASC
  for (const std::string& line : SplitLines(ReadWhole(host() + "/DATA/BBS.LOG"))) {
    EXPECT_EQ(line.rfind("CH ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(host() + "/FILES")) {
    // Adds 1 for each non-empty regular file and 0 otherwise. The size is asked for only after the
    // entry is known to be a regular file.
    files += entry.is_regular_file() && entry.file_size() > 0;
  }
  EXPECT_GE(files, 2);
  // Enough to page through at 24 lines a page: a long text and a folder of
  // files for DIR.
  EXPECT_GT(SplitLines(ReadWhole(host() + "/LIBRARY/CALLS.TXT")).size(), 3u * 24);
  int archived = 0;
  for (const auto& entry : fs::directory_iterator(host() + "/LIBRARY")) {
    archived += entry.is_regular_file() && entry.file_size() > 0;
  }
  EXPECT_GT(archived, 24);
}

TEST_F(HostKitDemo, DefaultsAreRandomPasswordTodayAndNow) {
  // The tool reads the clock at some moment between these two readings, so the test accepts
  // either. A run from 23:59:59 to 00:00:01 may report either date, and minute 1439 or 0.
  std::time_t before = std::time(nullptr);
  ToolResult r = Demo({});
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Takes what follows " = " on the third line. For "password = ABCDEFGH" the separator is at
  // index 8, so the password starts at 11.
  std::string password = lines[2].substr(lines[2].find(" = ") + 3);
  ASSERT_EQ(password.size(), 8u);
  for (char c : password) EXPECT_TRUE(c >= 'A' && c <= 'Z') << password;
  EXPECT_EQ(ParseControlFile(ReadWhole(host() + "/KORVASH/korvash.ctl")).value().password,
            password);

  auto nodes = Records<NodeRecord>(host() + "/CTL/control.dat");
  std::vector<std::string> dates;
  std::vector<int> minutes;
  for (std::time_t t : {before, after}) {
    std::tm local;
    localtime_r(&t, &local);
    // Room for the six digits of yymmdd and the terminating zero.
    char text[8];
    std::strftime(text, sizeof text, "%y%m%d", &local);
    dates.push_back(text);
    // Minutes since local midnight, so 14:05 gives 14 * 60 + 5 = 845.
    minutes.push_back(local.tm_hour * 60 + local.tm_min);
  }
  EXPECT_TRUE(nodes.at(0).NodeCallDate() == dates[0] || nodes.at(0).NodeCallDate() == dates[1])
      << nodes.at(0).NodeCallDate();
  EXPECT_TRUE(nodes.at(0).NodeLogonMinute() == minutes[0] ||
              nodes.at(0).NodeLogonMinute() == minutes[1]);

  // The second run needs another folder, since the first now holds a host and would be refused.
  // Its "host = " line differs for that reason, so only the text from "password = " onwards is
  // compared.
  TempDir other;
  ToolResult again = Kit({"demo", other.path()});
  ASSERT_EQ(again.status, 0);
  EXPECT_NE(again.out.substr(again.out.find("password = ")), "password = " + password + "\n");
}

TEST_F(HostKitDemo, PutsTheSysopOnTheNodeAskedFor) {
  // Record 0 is the console, so a node's number is also its index in the file: the sysop moves to
  // nodes[3], while the other demo callers keep nodes 1 and 2.
  ASSERT_EQ(Demo({"--node", "3", "--speed", "2400"}).status, 0);
  auto nodes = Records<NodeRecord>(host() + "/CTL/control.dat");
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[3].NodeUserRecord(), 1);
  EXPECT_EQ(nodes[3].ConnectSpeed(), 2400);
  EXPECT_LT(nodes[0].ConnectSpeed(), 0);  // the local console is free
  EXPECT_EQ(nodes[1].NodeUserRecord(), 2);
  EXPECT_EQ(nodes[2].NodeWaiting(), -1);
  EXPECT_EQ(nodes[4], NodeRecord::New());

  // A node above the usual four makes the host that large.
  TempDir big;
  // Nine nodes mean ten node records, the console included, but nine channels, as the console has
  // none. Without --speed the sysop still gets a speed above 0 on a remote node, unlike the 0 of
  // the console.
  ASSERT_EQ(Kit({"demo", big.path(), "--node", "9"}).status, 0);
  EXPECT_EQ(Records<HostConfig>(big.Join("MAIN.CFG")).at(0).NodeCount(), 9);
  nodes = Records<NodeRecord>(big.Join("CTL/control.dat"));
  ASSERT_EQ(nodes.size(), 10u);
  EXPECT_EQ(nodes[9].NodeUserRecord(), 1);
  EXPECT_GT(nodes[9].ConnectSpeed(), 0);
  auto channels = Records<ChannelRecord>(big.Join("channels.cfg"));
  ASSERT_EQ(channels.size(), 9u);
  EXPECT_EQ(channels[8].CommPort(), 9);
}

// A folder that holds a host already is left alone unless --force is given;
// the refusal names the host files it found, in whatever case they are.
TEST_F(HostKitDemo, RefusesAFolderHoldingAHostUnlessForced) {
  // The existing names differ in case from those the demo normally writes. The checks below that
  // MAIN.CFG and DATA do not exist need a file system that tells upper from lower case.
  fs::create_directories(host() + "/data");
  WriteWhole(host() + "/main.cfg", "the real host's set-up");
  WriteWhole(host() + "/data/USERFILE.DAT", "the real host's callers");
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(host())) {
      names.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();

  ToolResult refused = Demo({});
  // Status 1 means the command was well formed but could not be carried out; mistakes in the
  // command line itself give 2.
  ExpectOneErrorLine(refused, 1);
  EXPECT_NE(refused.err.find("main.cfg"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("data/USERFILE.DAT"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(ReadWhole(host() + "/main.cfg"), "the real host's set-up");

  // Forced, the demo replaces those files under their own names.
  ASSERT_EQ(Demo({"--force"}).status, 0);
  EXPECT_EQ(Records<HostConfig>(host() + "/main.cfg").at(0).SystemName(), "Korvash Demo BBS");
  EXPECT_FALSE(fs::exists(host() + "/MAIN.CFG"));
  EXPECT_EQ(Records<UserRecord>(host() + "/data/USERFILE.DAT").at(0).UserName(), "Reed Calloway");
  // The new files must go into the existing "data" folder, not into a second one called "DATA".
  EXPECT_TRUE(fs::exists(host() + "/data/BBS.LOG"));
  EXPECT_FALSE(fs::exists(host() + "/DATA"));

  // An empty folder is no host: the demo is written there without --force.
  TempDir empty;
  EXPECT_EQ(Kit({"demo", empty.path()}).status, 0);
}

TEST(HostKit, AnswersVersion) {
  ToolResult r = Kit({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "korvash-hostkit 2.13\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(HostKitDemo, RefusesBadOptionsAsUsageErrors) {
  // The second date has a letter O in place of a zero. Node 65 is too high although 9 is accepted,
  // and 1440 is one past the last minute of the day, 23:59 or 1439. The last two cases are an
  // unknown option and an option without its value.
  const std::vector<std::string> bad[] = {
      {"--date", "2601"}, {"--date", "26O105"},       {"--node", "65"},    {"--node", "x"},
      {"--speed", "-1"},  {"--logon-minute", "1440"}, {"--colour", "red"}, {"--password"},
  };
  for (const auto& options : bad) {
    ToolResult r = Demo(options);
    ExpectOneErrorLine(r, 2);
    // Options must be checked before anything is written. This also shows that each round of the
    // loop starts without a host folder.
    EXPECT_FALSE(fs::exists(host())) << options[0];
  }
  // These lack the folder, lack any command, and name an unknown command.
  ExpectOneErrorLine(Kit({"demo"}), 2);
  ExpectOneErrorLine(Kit({}), 2);
  ExpectOneErrorLine(Kit({"frobnicate", host()}), 2);
}

class HostKitFiles : public ::testing::Test {
 protected:
  // Writes a full demo host before each test, with fixed values that tests can expect literally.
  // If the ASSERT fails, googletest skips the test body, so no test runs on a half-made host.
  void SetUp() override {
    ToolResult r = Kit(
        {"demo", host(), "--password", "Kit Secret", "--date", "260105", "--logon-minute", "75"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string host() const { return temp_.Join("host"); }
  std::string control() const { return host() + "/CTL/control.dat"; }
  TempDir temp_;
};

TEST_F(HostKitFiles, ShowPrintsFieldsAndMasksPasswords) {
  // Records are numbered from 1 on the command line, so --record 1 is nodes.at(0), the console.
  // The exact text fixes the order of the fields and the form of numbers, quoted text and hex
  // bytes. The number in an Unknown name is the field's byte offset: Unknown92 shows 14 bytes and
  // ends the record at 106.
  ToolResult r = Kit({"show", control(), "--record", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[record 1]\n"
            "ConnectSpeed = 0\n"
            "NodeActivity = \"Main menu\"\n"
            "NodeUserRecord = 1\n"
            "NodeUserName = \"Reed Calloway\"\n"
            "NodeLogonMinute = 75\n"
            "Unknown66 = 0\n"
            "Unknown68 = 00 00 00 00\n"
            "NodeWaiting = 0\n"
            "Unknown74 = \"START\"\n"
            "NodeCallDate = \"260105\"\n"
            "Unknown88 = 0\n"
            "NodeResources = 0\n"
            "Unknown92 = 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");

  ToolResult all = Kit({"show", control()});
  ASSERT_EQ(all.status, 0);
  std::vector<std::string> headers;
  for (const std::string& line : SplitLines(all.out)) {
    if (line.front() == '[') headers.push_back(line);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"[record 1]", "[record 2]", "[record 3]",
                                               "[record 4]", "[record 5]"}));

  // The real password is read from the file, so the test can prove that its text appears nowhere
  // in the masked output.
  std::string system_password = Records<HostConfig>(host() + "/MAIN.CFG").at(0).SystemPassword();
  ToolResult masked = Kit({"show", host() + "/MAIN.CFG"});
  ASSERT_EQ(masked.status, 0);
  // The newline at the start of the search text ties the match to the beginning of a line, so a
  // longer field name with the same ending cannot match.
  EXPECT_NE(masked.out.find("\nSystemPassword = ********\n"), std::string::npos);
  EXPECT_EQ(masked.out.find(system_password), std::string::npos);
  EXPECT_NE(masked.out.find("\nSystemName = \"Korvash Demo BBS\"\n"), std::string::npos);
  ToolResult revealed = Kit({"show", host() + "/MAIN.CFG", "--reveal"});
  EXPECT_NE(revealed.out.find("\nSystemPassword = \"" + system_password + "\"\n"),
            std::string::npos);

  ToolResult channel = Kit({"show", host() + "/channels.cfg", "--record", "1"});
  EXPECT_NE(channel.out.find("\nPortBase = 1016 (3F8h)\n"), std::string::npos) << channel.out;
  ToolResult paths = Kit({"show", host() + "/syspaths.cfg"});
  EXPECT_NE(paths.out.find("\nControlDir = \"C:\\CTL\"\n"), std::string::npos) << paths.out;
}

TEST_F(HostKitFiles, ShowFindsTheKindByNameOrOption) {
  // One copy has a known name in other letters, the other a name that says nothing about its
  // contents. The first must be recognised as it is; the second needs --kind.
  fs::copy_file(control(), temp_.Join("CONTROL.DAT"));
  fs::copy_file(control(), temp_.Join("nodes.bin"));
  ToolResult upper = Kit({"show", temp_.Join("CONTROL.DAT"), "--record", "2"});
  EXPECT_EQ(upper.status, 0);
  EXPECT_NE(upper.out.find("ConnectSpeed = 28800"), std::string::npos);
  ExpectOneErrorLine(Kit({"show", temp_.Join("nodes.bin")}), 2);
  ToolResult forced = Kit({"show", temp_.Join("nodes.bin"), "--kind", "control.dat"});
  EXPECT_EQ(forced.out, Kit({"show", control()}).out);
  ExpectOneErrorLine(Kit({"show", temp_.Join("nodes.bin"), "--kind", "nodes"}), 2);

  // A whole record past the end is an error; a partial one is reported.
  ExpectOneErrorLine(Kit({"show", control(), "--record", "6"}), 1);
  // Record 0 is wrong for any file and so a usage error, status 2. Record 6 is wrong only because
  // this file holds five, hence status 1.
  ExpectOneErrorLine(Kit({"show", control(), "--record", "0"}), 2);
  ExpectOneErrorLine(Kit({"show", temp_.Join("missing/control.dat")}), 1);
  // Makes 530 + 4 bytes. The five whole records must still print as before with status 0, and the
  // leftover goes to standard error only.
  WriteWhole(temp_.Join("CONTROL.DAT"), ReadWhole(control()) + "tail");
  ToolResult partial = Kit({"show", temp_.Join("CONTROL.DAT")});
  EXPECT_EQ(partial.status, 0);
  EXPECT_EQ(partial.out, Kit({"show", control()}).out);
  EXPECT_NE(partial.err.find("4 bytes at the end"), std::string::npos) << partial.err;
}

TEST_F(HostKitFiles, SetChangesTheNamedFieldsAndNoOtherByte) {
  std::string before = ReadWhole(control());
  // "nodewaiting" shows that case does not matter in field names, and 0x2580 that numbers may be
  // given in hex.
  ToolResult r = Kit({"set", control(), "--record", "3", "NodeActivity=Korvash 2.13",
                      "nodewaiting=0", "ConnectSpeed=0x2580"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string after = ReadWhole(control());
  ASSERT_EQ(after.size(), before.size());
  // The expected file is the old one with just the three fields patched, so comparing whole files
  // catches a stray change in any record.
  std::string expected = before;
  // Record 3 starts after two records, at byte 212.
  const size_t record = 2 * 106;
  // Numbers are stored low byte first: 9600 is 2580h, so 80 25 00 00. The explicit length is
  // needed because a plain C string would end at the first zero byte.
  expected.replace(record + 0, 4, std::string("\x80\x25\x00\x00", 4));  // 9600
  // Text fields are padded with blanks to their full width, here 12 characters and 12 blanks.
  expected.replace(record + 4, 24, "Korvash 2.13            ");
  expected.replace(record + 72, 2, std::string("\x00\x00", 2));
  EXPECT_EQ(after, expected);

  // A quoted value keeps its blanks and escapes; the record's other bytes,
  // even unknown ones set by hand, stay.
  ASSERT_EQ(Kit({"set", control(), "--record", "1",
                 "Unknown92=01 02 03 04 05 06 07 08 09 10 11 12 13 14"})
                .status,
            0);
  // Read again, because the command above has changed the file.
  before = ReadWhole(control());
  // The tool receives a backslash followed by x01 and must turn it into one byte. Blanks, name and
  // that byte make 7, so 25 blanks fill the 32-byte field.
  ASSERT_EQ(Kit({"set", control(), "--record", "1", "NodeUserName=\"  Reed\\x01\""}).status, 0);
  expected = before;
  expected.replace(32, 32, std::string("  Reed\x01") + std::string(25, ' '));
  EXPECT_EQ(ReadWhole(control()), expected);
}

TEST_F(HostKitFiles, SetRefusesWithoutTouchingTheFile) {
  std::string before = ReadWhole(control());
  // Status 1 marks a well-formed request that the record or file cannot take; status 2 marks an
  // incomplete or malformed command. In the second case ConnectSpeed=1 is valid but comes before a
  // bad value, so nothing may be written until all assignments are accepted. The activity text has
  // 30 characters for a field of 24.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--record", "1", "NoSuchField=1"}, 1},
      {{"--record", "1", "ConnectSpeed=1", "NodeLogonMinute=99999"}, 1},
      {{"--record", "1", "NodeActivity=an activity text much too long"}, 1},
      {{"--record", "6", "ConnectSpeed=0"}, 1},
      {{"ConnectSpeed=0"}, 2},
      {{"--record", "1"}, 2},
      {{"--record", "1", "ConnectSpeed"}, 2},
      {{"--record", "-1", "ConnectSpeed=0"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", control()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectOneErrorLine(Kit(args), c.status);
    EXPECT_EQ(ReadWhole(control()), before) << c.args.back();
  }
  // Without --create a missing file is an error, and the attempt must not leave a new file behind.
  ExpectOneErrorLine(Kit({"set", temp_.Join("control.dat"), "--record", "1", "ConnectSpeed=0"}), 1);
  EXPECT_FALSE(fs::exists(temp_.Join("control.dat")));
}

TEST_F(HostKitFiles, SetCreateAddsNewRecordsUpToTheOneNamed) {
  std::string before = ReadWhole(control());
  // The file grows from five records to eight: 6 and 7 are filled in as new records, and 8 is a
  // new record with the named field changed.
  ToolResult r = Kit({"set", control(), "--record", "8", "--create", "NodeActivity=Added"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto nodes = Records<NodeRecord>(control());
  ASSERT_EQ(fs::file_size(control()), 8u * 106);
  // The first 530 bytes must come through unchanged.
  EXPECT_EQ(ReadWhole(control()).substr(0, before.size()), before);
  EXPECT_EQ(nodes[5], NodeRecord::New());
  EXPECT_EQ(nodes[6], NodeRecord::New());
  NodeRecord added = NodeRecord::New();
  added.SetNodeActivity("Added");
  EXPECT_EQ(nodes[7], added);

  // Into a file that does not exist yet, of another kind.
  std::string users = temp_.Join("userfile.dat");
  // A file that does not exist is treated as having no records, so record 1 is filled in before
  // record 2 is set. The kind comes from the file name.
  ASSERT_EQ(
      Kit({"set", users, "--record", "2", "--create", "UserName=New Caller", "SecurityLevel=10"})
          .status,
      0);
  auto records = Records<UserRecord>(users);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], UserRecord::New());
  EXPECT_EQ(records[1].UserName(), "New Caller");
  EXPECT_EQ(records[1].SecurityLevel(), 10);
}

TEST_F(HostKitFiles, NewMakesAFileOfNewRecords) {
  std::string file = temp_.Join("control.dat");
  ASSERT_EQ(Kit({"new", file, "--records", "3"}).status, 0);
  // The temporary record lives until the end of this statement, long enough for the string to copy
  // its 106 bytes.
  std::string one(reinterpret_cast<const char*>(NodeRecord::New().bytes().data()), 106);
  EXPECT_EQ(ReadWhole(file), one + one + one);

  // An existing file is refused and keeps its three records. With --force it is replaced as a
  // whole, so it shrinks to one record instead of having only its first one rewritten.
  ExpectOneErrorLine(Kit({"new", file, "--records", "1"}), 1);
  EXPECT_EQ(fs::file_size(file), 3u * 106);
  ASSERT_EQ(Kit({"new", file, "--records", "1", "--force"}).status, 0);
  EXPECT_EQ(ReadWhole(file), one);

  std::string protocols = temp_.Join("protocols.bin");
  // The kind may be given without its extension, as "download" for download.cfg.
  ASSERT_EQ(Kit({"new", protocols, "--records", "2", "--kind", "download"}).status, 0);
  auto records = Records<ProtocolRecord>(protocols);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].ProtocolKey(), ' ');
  // The raw accessor shows the padding: an empty text field is 48 blanks, not zero bytes.
  EXPECT_EQ(records[1].ProtocolCommandRaw(), std::string(48, ' '));
  EXPECT_EQ(records[1].ProtocolBatch(), 0);
  // Two usage errors: a name that gives no known kind, and a known name without --records.
  ExpectOneErrorLine(Kit({"new", temp_.Join("x.cfg"), "--records", "1"}), 2);
  ExpectOneErrorLine(Kit({"new", temp_.Join("channels.cfg")}), 2);
}

}  // namespace
}  // namespace korvash
