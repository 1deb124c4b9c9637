/*
 * Checks DIR at two levels. The layout tests hand ready-made listings to FormatDirListing and
 * compare the text, with no disk involved; the others run whole command lines through the
 * interpreter on a fake disk and look at the output. Those runs use a DIR that shows times as UTC,
 * so the expected stamps do not depend on the host's time zone. The last test uses a real folder
 * and the interpreter's own DIR, and so leaves the times unchecked.
 */
#include "platform/command/builtin_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/spawn_fake.h"
#include "harness/temp_dir.h"
#include "harness/two_drive_machine.h"
#include "platform/dos/dos_fs.h"

namespace korvash {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// 2026-12-22 10:04:00 as seconds since the epoch, read as UTC below.
constexpr int64_t kStamp = 1797933840;

LocalTime Utc(int64_t seconds) {
  return FromCivilSeconds(seconds);
}

// Has the signature of a builtin, so it can stand in the command table in place of DirBuiltin and
// its host time zone.
void UtcDir(BuiltinContext& context) {
  ListDirectory(context, Utc);
}

const BuiltinCommand kUtcBuiltins[] = {{"dir", UtcDir}};

// DIR on two drives, the disk's clock at kStamp, times shown as UTC.
struct DirMachine : testing::TwoDriveMachine {
  DirMachine() : TwoDriveMachine(kUtcBuiltins, kStamp) {}

  // The entry lines only (between the empty line after the header and the
  // sums), cut to the name columns.
  std::vector<std::string> Names(std::string_view line) {
    std::string text = Run(line);
    std::vector<std::string> names;
    // The search starts past the line end that opens the header and finds the empty line that
    // closes it. Output without a header, such as that for a bad drive, gives an empty list.
    size_t start = text.find("\r\n\r\n", 2);
    if (start == std::string::npos) return names;
    start += 4;
    for (;;) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) break;
      std::string entry = text.substr(start, end - start);
      // The count line ends the entries. A message under the header has no such mark and would
      // come back as a name, so "File not found" cannot pass for an empty listing.
      if (entry.find(" file(s)") != std::string::npos) break;
      // Twelve columns are the name's 8, the blank and the extension's 3.
      names.push_back(entry.substr(0, 12));
      start = end + 2;
    }
    return names;
  }
};

TEST(DirLayout, EveryColumnAsMsDos6LaysItOut) {
  auto at = [](int64_t seconds) { return Utc(seconds); };
  DirListing listing;
  listing.drive = 'C';
  listing.directory = "C:\\DATA";
  // The offsets reach both halves of the clock: 10:04 less 10 hours plus 26 minutes is 00:30,
  // shown as 12:30a, and 10:04 plus 11:11 is 21:15, shown as 9:15p. BIG.ZIP nearly fills the size
  // column, with 13 characters of 14.
  listing.entries = {
      {".", true, 0, at(kStamp)},
      {"..", true, 0, at(kStamp)},
      {"FILES", true, 0, at(kStamp - 10 * 3600 + 26 * 60)},
      {"BBS.LOG", false, 1234, at(kStamp + 11 * 3600 + 11 * 60)},
      {"BIG.ZIP", false, 1234567890, at(kStamp)},
      {"notes.txt.old", false, 12, Utc(1767614400)},  // 2026-01-05 12:00
  };
  listing.bytes_free = 8675309;
  // The total is that of the three files, 1,234 + 1,234,567,890 + 12 = 1,234,569,136, while the
  // count of 6 takes in the three directories.
  EXPECT_EQ(FormatDirListing(listing),
            "\r\n"
            " Volume in drive C has no label\r\n"
            " Directory of C:\\DATA\r\n"
            "\r\n"
            ".            <DIR>         12-22-26  10:04a\r\n"
            "..           <DIR>         12-22-26  10:04a\r\n"
            "FILES        <DIR>         12-22-26  12:30a\r\n"
            "BBS      LOG         1,234 12-22-26   9:15p\r\n"
            "BIG      ZIP 1,234,567,890 12-22-26  10:04a\r\n"
            "NOTEST~1 OLD            12 01-05-26  12:00p notes.txt.old\r\n"
            "        6 file(s)  1,234,569,136 bytes\r\n"
            "                       8,675,309 bytes free\r\n");
}

TEST(DirLayout, NumbersGroupedAndShortNamesTold) {
  EXPECT_EQ(DosGroupedNumber(0), "0");
  EXPECT_EQ(DosGroupedNumber(999), "999");
  EXPECT_EQ(DosGroupedNumber(1000), "1,000");
  EXPECT_EQ(DosGroupedNumber(123456789012), "123,456,789,012");

  // Lower case passes: the check is about length and characters, and ShownNames settles the case.
  for (std::string_view good : {"A", "AUTOEXEC.BAT", "bbs.log", "README", "X.C", "$-_~!#.{}"}) {
    EXPECT_TRUE(IsDosShortName(good)) << good;
  }
  // Each breaks one rule: an empty name, the dots themselves, an empty stem or extension, a part
  // too long, a second dot, a blank, a "+", and bytes above 127.
  for (std::string_view bad : {"", ".", "..", ".profile", "TOOLONGNAME.TXT", "A.TEXT", "A.B.C",
                               "MY FILE", "A+B", "NAME.", "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsDosShortName(bad)) << bad;
  }
}

TEST(DirLayout, AliasesStayUniqueAndControlBytesCannotBreakALine) {
  DirListing listing;
  listing.directory = "C:\\";
  // The first two names collide once upper-cased, the next two once cut to six letters, and the
  // last holds a line end and an escape.
  for (std::string name :
       std::vector<std::string>{"a.txt", "A.TXT", "Long Name One.text", "Long Name Two.text",
                                std::string("bad\r\nname\x1b")}) {
    listing.entries.push_back({name, false, 1, Utc(kStamp)});
  }
  std::string text = FormatDirListing(listing);
  // The lower-case a.txt is the one to give way: its stem "A" gets the tail, and the host name
  // follows the time.
  EXPECT_NE(text.find("A~1      TXT             1 12-22-26  10:04a a.txt\r\n"), std::string::npos)
      << text;
  // A.TXT keeps its name although it comes second, and its line ends right after the time.
  EXPECT_NE(text.find("A        TXT             1 12-22-26  10:04a\r\n"), std::string::npos);
  // The blanks drop out, LONGNAMEONE is cut to LONGNA, and "text" is cut to TEX.
  EXPECT_NE(text.find("LONGNA~1 TEX             1 12-22-26  10:04a Long Name One.text\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("LONGNA~2 TEX             1 12-22-26  10:04a Long Name Two.text\r\n"),
            std::string::npos);
  // The alias leaves the control bytes out, and a name without a dot leaves the extension column
  // blank.
  EXPECT_NE(text.find("\r\nBADNAM~1                 1 "), std::string::npos);
  // In the host name each control byte turns into one "?", so CR and LF give two.
  EXPECT_NE(text.find(" bad??name?\r\n"), std::string::npos);
}

TEST(DirBuiltin, ListsADirectoryWithItsDotsDirectoriesFirstByName) {
  DirMachine m;
  m.disk.AddFile("/host/DATA/zeta.txt", "12345");
  m.disk.AddFile("/host/DATA/BBS.LOG", "log");
  m.disk.AddFile("/host/DATA/ALPHA", "");
  m.disk.AddDirectory("/host/DATA/SUB");
  m.disk.SetFreeSpace(4096);

  // The 6 counts both dots, SUB and the three files; the bytes are 5 + 3 + 0 = 8. zeta.txt is
  // shown in upper case without an alias, since no other entry shares its name.
  EXPECT_EQ(m.Run("dir C:\\DATA /ogn"),
            "\r\n"
            " Volume in drive C has no label\r\n"
            " Directory of C:\\DATA\r\n"
            "\r\n"
            ".            <DIR>         12-22-26  10:04a\r\n"
            "..           <DIR>         12-22-26  10:04a\r\n"
            "SUB          <DIR>         12-22-26  10:04a\r\n"
            "ALPHA                    0 12-22-26  10:04a\r\n"
            "BBS      LOG             3 12-22-26  10:04a\r\n"
            "ZETA     TXT             5 12-22-26  10:04a\r\n"
            "        6 file(s)              8 bytes\r\n"
            "                           4,096 bytes free\r\n");
  // Without /O the host's order (bytes), the dots still first.
  EXPECT_THAT(m.Names("dir c:\\data"), ElementsAre(".           ", "..          ", "ALPHA       ",
                                                   "BBS      LOG", "SUB         ", "ZETA     TXT"));
  // The same directory named in other ways.
  const std::vector<std::string> by_name = m.Names("dir C:\\DATA /ogn");
  // A trailing backslash, a bare /o, a relative path, a ".." that leads back, forward slashes and
  // ignored switches must all give the same listing.
  for (std::string_view line : {"dir C:\\DATA\\ /o", "dir data /o:gn", "dir \\DATA\\SUB\\.. /ogn",
                                "dir C:/DATA /OGN", "dir C:\\DATA /p /w /ogn /s"}) {
    EXPECT_EQ(m.Names(line), by_name) << line;
  }
}

TEST(DirBuiltin, SortKeysAndTheirReverse) {
  DirMachine m;
  // B.TXT is made a minute newer than the rest, which gives the D key something to tell apart.
  m.disk.set_now(kStamp + 60);
  m.disk.AddFile("/host/B.TXT", "1");
  m.disk.set_now(kStamp);
  m.disk.AddFile("/host/A.ZIP", "333");
  m.disk.AddFile("/host/C.DOC", "22");
  m.disk.AddDirectory("/host/DIR1");
  struct Case {
    std::string switches;
    std::vector<std::string> names;
  };
  // The sizes 1, 2 and 3 run against the order of the names, so S and N cannot be mistaken for
  // each other. DIR1 leads under /oe because its extension is empty. Under /o-gd only G is
  // reversed: files come first, oldest first, and A.ZIP and C.DOC, equal in time, fall back to
  // their names.
  const Case cases[] = {
      {"/on", {"A        ZIP", "B        TXT", "C        DOC", "DIR1        "}},
      {"/o-n", {"DIR1        ", "C        DOC", "B        TXT", "A        ZIP"}},
      {"/oe", {"DIR1        ", "C        DOC", "B        TXT", "A        ZIP"}},
      {"/ogs", {"DIR1        ", "B        TXT", "C        DOC", "A        ZIP"}},
      {"/og-s", {"DIR1        ", "A        ZIP", "C        DOC", "B        TXT"}},
      {"/o-gd", {"A        ZIP", "C        DOC", "B        TXT", "DIR1        "}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(m.Names("dir C:\\ " + c.switches), ElementsAreArray(c.names)) << c.switches;
  }
}

TEST(DirBuiltin, WildcardsAndNamesWithoutAnExtension) {
  DirMachine m;
  for (std::string name : {"A.TXT", "AB.TXT", "ABC.TXT", "README", "README.DOC", "bbs.log"}) {
    m.disk.AddFile("/host/D/" + name, "x");
  }
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  // "*" is completed to "*.*" and matches everything, the dots too, while "*." keeps to names
  // without an extension. bbs.log comes last because lower case follows upper case in byte order,
  // and the pattern BBS.LOG finds it whatever its case.
  const Case cases[] = {
      {"*.TXT", {"A        TXT", "AB       TXT", "ABC      TXT"}},
      {"A?.TXT", {"A        TXT", "AB       TXT"}},
      {"*",
       {".           ", "..          ", "A        TXT", "AB       TXT", "ABC      TXT",
        "README      ", "README   DOC", "BBS      LOG"}},
      {"*.", {".           ", "..          ", "README      "}},
      {"README", {"README      ", "README   DOC"}},
      {"BBS.LOG", {"BBS      LOG"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(m.Names("dir C:\\D\\" + c.pattern), ElementsAreArray(c.names)) << c.pattern;
  }
  // A file named alone is listed in its directory.
  EXPECT_NE(m.Run("dir C:\\D\\bbs.log").find(" Directory of C:\\D\r\n"), std::string::npos);
}

TEST(DirBuiltin, DosMessagesForWhatIsNotThere) {
  DirMachine m;
  m.disk.AddFile("/host/D/A.TXT", "x");
  // Stops before the directory line, which appears only when the directory was found.
  const std::string header = "\r\n Volume in drive C has no label\r\n";
  struct Case {
    std::string line;
    std::string text;
  };
  // A missing last part is a file not found, told under the directory's name. A missing directory
  // on the way, or a trailing backslash after something that is no directory, is a path not found,
  // without that line. A bad drive and a second path get no header at all.
  const Case cases[] = {
      {"dir C:\\D\\*.XYZ", header + " Directory of C:\\D\r\n\r\nFile not found\r\n"},
      {"dir C:\\D\\NOSUCH", header + " Directory of C:\\D\r\n\r\nFile not found\r\n"},
      {"dir C:\\NOSUCH\\*.*", header + "\r\nPath not found\r\n"},
      {"dir C:\\NOSUCH\\", header + "\r\nPath not found\r\n"},
      {"dir C:\\D\\A.TXT\\", header + "\r\nPath not found\r\n"},
      {"dir Q:\\", "Invalid drive specification\r\n"},
      {"dir C:\\ D:\\", "Too many parameters - D:\\\r\n"},
      {"dir NUL", header + "\r\nFile not found\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Run(c.line), c.text) << c.line;
}

// Out of descriptors, a listing says so, not that nothing is there.
TEST(DirBuiltin, OutOfDescriptorsIsToldAsSuch) {
  const std::string header = "\r\n Volume in drive C has no label\r\n";
  // EMFILE is the limit of the process and ENFILE that of the whole system; both must lead to the
  // same message.
  for (int sys_errno : {EMFILE, ENFILE}) {
    DirMachine m;
    m.disk.AddFile("/host/D/A.TXT", "x");
    // The path resolves and only reading the directory fails, so the directory line is already
    // out.
    m.disk.Fail(FakeDisk::Op::kList, "/host/D", sys_errno);
    EXPECT_EQ(m.Run("dir C:\\D"), header + " Directory of C:\\D\r\n\r\nToo many open files\r\n");
    // Here the path itself cannot be resolved, so the directory line is missing.
    m.disk.Fail(FakeDisk::Op::kStat, "/host/D", sys_errno);
    EXPECT_EQ(m.Run("dir C:\\D\\A.TXT"), header + "\r\nToo many open files\r\n");
    // The file a listing is redirected into, or read from.
    m.disk.AddFile("/host/IN.TXT", "");
    m.disk.Fail(FakeDisk::Op::kOpenWrite, "/host/OUT.TXT", sys_errno);
    m.disk.Fail(FakeDisk::Op::kOpenRead, "/host/IN.TXT", sys_errno);
    for (const Redirections& redirected :
         {Redirections().WithOutput("C:\\OUT.TXT"), Redirections().WithInput("C:\\IN.TXT")}) {
      // Clears the earlier output, so that the check below sees this run alone.
      m.console.TakeWritten();
      EXPECT_TRUE(m.interpreter.Run("dir C:\\", redirected).is_error());
      // No header comes before the message: the redirection fails before DIR prints anything.
      EXPECT_EQ(m.console.TakeWritten(), "Too many open files\r\n");
    }
  }
}

TEST(DirBuiltin, TheRootHasNoDotsAndDotsNeverLeaveIt) {
  DirMachine m;
  m.disk.AddFile("/host/A.TXT", "x");
  // /other is the root of drive D, as /host is that of C.
  m.disk.AddFile("/other/B.TXT", "y");
  EXPECT_THAT(m.Names("dir"), ElementsAre("A        TXT"));
  // More ".." than there are levels still ends at the drive's root.
  EXPECT_THAT(m.Names("dir C:\\..\\..\\.."), ElementsAre("A        TXT"));
  EXPECT_THAT(m.Names("dir d:"), ElementsAre("B        TXT"));
  EXPECT_NE(m.Run("dir D:\\..").find(" Directory of D:\\\r\n"), std::string::npos);
}

TEST(DirBuiltin, CallerTextIsOnlyEverAPathOrASwitch) {
  DirMachine m;
  m.disk.AddFile("/host/A.TXT", "x");
  for (std::string_view line :
       {"dir C:\\ > C:\\OUT.TXT", "dir C:\\|del", "dir C:\\;rm -rf", "dir \"C:\\ & echo\"",
        "dir $(touch X)", "dir `touch X`", "dir C:\\\ntouch X", "dir C:\\<C:\\A.TXT"}) {
    (void)m.Run(line);
    // One entry in the folder means that neither OUT.TXT nor X was made and A.TXT was not deleted,
    // so the shell characters had no effect.
    EXPECT_THAT(m.disk.List("/host").value(), ::testing::SizeIs(1)) << line;
    EXPECT_EQ(m.disk.Contents("/host/A.TXT"), "x");
  }
  // No line may start a process either, whatever its quotes, backticks or line breaks.
  EXPECT_TRUE(m.spawner.runs().empty());
}

TEST(DirBuiltin, RealFolderThroughTheHostsTimeZone) {
  testing::TempDir temp;
  std::filesystem::create_directories(temp.Join("host/Sub Dir"));
  std::ofstream(temp.Join("host/File.Txt")) << "hello";
  std::unique_ptr<Disk> disk = MakePosixDisk();
  DriveMap drives;
  drives.roots['C'] = temp.Join("host");
  DosFs fs(*disk, drives, temp.Join("host"));
  FakeConsole console;
  FakeClock clock;
  FakeSpawner spawner;
  Interpreter interpreter({fs, console, clock, spawner, "/bin"});
  // Only this test goes through the interpreter's own DIR and a real disk.
  ASSERT_FALSE(interpreter.Run("dir c:\\ /ogn").is_error());
  const std::string& text = console.written;
  // "Sub Dir" loses its blank, and SUBDIR with "~1" fills the eight columns exactly.
  EXPECT_NE(text.find("SUBDIR~1     <DIR>         "), std::string::npos) << text;
  EXPECT_NE(text.find(" Sub Dir\r\n"), std::string::npos);
  // File.Txt is in mixed case but has no rival in the folder, so it needs no alias.
  EXPECT_NE(text.find("FILE     TXT             5 "), std::string::npos);
  // The root has no dots, so the count is just the folder and the file, and the 5 bytes are those
  // of "hello".
  EXPECT_NE(text.find("        2 file(s)              5 bytes\r\n"), std::string::npos);
  // The number is left out, as it depends on the host's disk.
  EXPECT_NE(text.find(" bytes free\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvash
