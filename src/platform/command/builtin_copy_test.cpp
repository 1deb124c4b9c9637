/*
 * Runs whole COPY and MOVE command lines and compares the exact screen text and the files left
 * behind. Most tests use CopyMachine, where C: is the folder /host and D: is /other of a fake disk
 * that can be told to fail a given operation on a given path. Within a test the lines run in order
 * on one machine, so later lines see the files that earlier ones made or replaced. The last tests
 * use real folders, with a disk wrapper and a child process to bring about a move between file
 * systems and a file-size limit.
 */
#include "platform/command/builtin_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/spawn_fake.h"
#include "harness/file_bytes.h"
#include "harness/temp_dir.h"
#include "harness/two_drive_machine.h"
#include "platform/dos/dos_fs.h"

namespace korvash {
namespace {

// Used both by CopyMachine and by the interpreters that the real-folder tests build by hand, so
// both kinds of test run the same two functions.
const BuiltinCommand kCopyBuiltins[] = {{"copy", CopyBuiltin}, {"move", MoveBuiltin}};

// The number counts destinations written, not sources read: five files joined into one still
// report 1.
constexpr std::string_view kOneCopied = "        1 file(s) copied\r\n";
constexpr std::string_view kNoneCopied = "        0 file(s) copied\r\n";

// The copying built-ins on two drives.
struct CopyMachine : testing::TwoDriveMachine {
  CopyMachine() : TwoDriveMachine(kCopyBuiltins) {}

  // Every file of the disk and its bytes.
  std::map<std::string, std::string> Files() {
    // Keys are full paths in the spelling stored on the disk, so a changed letter case shows up as
    // a difference. A directory adds no key of its own; a test about an empty directory has to ask
    // IsDirectory as well.
    std::map<std::string, std::string> files;
    Walk("/", files);
    return files;
  }
  void Walk(const std::string& directory, std::map<std::string, std::string>& files) {
    auto listed = disk.List(directory);
    for (const DirEntry& entry : listed.value()) {
      // The root already ends in a slash. Without the special case its children would be keyed
      // "//host/..." and match none of the expected paths.
      std::string path = (directory == "/" ? "/" : directory + "/") + entry.name;
      if (entry.status.is_directory) {
        Walk(path, files);
      } else {
        files[path] = disk.Contents(path).value();
      }
    }
  }
};

using Files = std::map<std::string, std::string>;

TEST(DosNamePattern, QuestionMarksKeepAndStarsTakeTheRest) {
  struct Case {
    std::string pattern, name, result;
  };
  const Case cases[] = {
      {"*.BAK", "A.TXT", "A.BAK"},
      {"*.*", "Read.Me", "Read.Me"},
      {"??X.*", "ABC.TXT", "ABX.TXT"},
      {"NEW.*", "OLD.LOG", "NEW.LOG"},
      {"*", "A.TXT", "A"},
      {"?????.?", "AB.TXT", "AB.T"},
      {"*.", "A.TXT", "A"},
      {"X*.TXT", "ABC.DOC", "XBC.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyDosNamePattern(c.pattern, c.name), c.result) << c.pattern << " " << c.name;
  }
}

// CON shows the file's bytes on the screen and counts as a copy, and NUL counts as one too, while
// the printer and serial names report an error and count nothing. A device behind a directory that
// does not exist gets "Path not found", so the path still matters. MOVE refuses the device and
// reports its bare name: COM2.TXT appears as com2.
TEST(CopyBuiltin, DosDevicesAreNeverFiles) {
  CopyMachine m;
  m.disk.AddFile("/host/A.TXT", "alpha");
  m.disk.AddDirectory("/host/SUB");
  const Files before = m.Files();
  struct Case {
    const char* line;
    std::string screen;
  } cases[] = {
      {"copy a.txt con", std::string("alpha") + std::string(kOneCopied)},
      {"copy a.txt CON:", std::string("alpha") + std::string(kOneCopied)},
      {"copy a.txt prn", "Not ready error writing device PRN\r\n" + std::string(kNoneCopied)},
      {"copy a.txt aux:", "Not ready error writing device AUX\r\n" + std::string(kNoneCopied)},
      {"copy a.txt sub\\com4",
       "Not ready error writing device COM4\r\n" + std::string(kNoneCopied)},
      {"copy a.txt d:lpt1:", "Not ready error writing device LPT1\r\n" + std::string(kNoneCopied)},
      {"copy a.txt nosuch\\lpt2", "Path not found\r\n" + std::string(kNoneCopied)},
      {"move a.txt lpt3", "c:\\a.txt => lpt3 [Unable to write destination]\r\n"},
      // With any extension, or a bare dot, the name is still the device.
      {"copy a.txt con.txt", std::string("alpha") + std::string(kOneCopied)},
      {"copy a.txt PRN.", "Not ready error writing device PRN\r\n" + std::string(kNoneCopied)},
      {"copy a.txt C:\\SUB\\COM2.TXT",
       "Not ready error writing device COM2\r\n" + std::string(kNoneCopied)},
      {"move a.txt COM2.TXT", "c:\\a.txt => com2 [Unable to write destination]\r\n"},
      {"copy a.txt nul.txt", std::string(kOneCopied)},
      // Only the device names themselves: these are files.
      {"copy a.txt com5", std::string(kOneCopied)},
      {"copy a.txt conx.txt", std::string(kOneCopied)},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Run(c.line), c.screen) << c.line;
  Files after = m.Files();
  // erase returns how many keys it removed, so 1 proves that the file was made, under an
  // upper-case name though typed in lower case. With the two real files taken out, the rest must
  // equal the first snapshot, which shows that no device name became a file.
  EXPECT_EQ(after.erase("/host/COM5"), 1u);
  EXPECT_EQ(after.erase("/host/CONX.TXT"), 1u);
  EXPECT_EQ(after, before);
}

TEST(MoveBuiltin, KeepsDriveRootsAndTheCurrentDirectory) {
  CopyMachine m;
  m.disk.AddFile("/host/DIR/A.TXT", "a");
  m.disk.AddFile("/other/B.TXT", "b");
  const Files before = m.Files();
  // The lines name a root outright, as "\" on the current drive, or as a bare "c:", which means
  // that drive's current directory, here its root. Only the end of the report is compared, as the
  // names before it differ from line to line.
  for (const char* line :
       {"move c:\\ d:\\x", "move d:\\ c:\\x", "move \\ d:\\y", "move c: d:\\z"}) {
    EXPECT_THAT(m.Run(line), ::testing::EndsWith("[Permission denied]\r\n")) << line;
  }
  EXPECT_EQ(m.Files(), before);
  // An ordinary directory does move, even to the other drive, because the fake disk renames
  // between /host and /other unless told to fail. This shows that the refusals above concern roots
  // and the current directory, not directories as such.
  EXPECT_EQ(m.Run("move c:\\dir d:\\dir"), "c:\\dir => d:\\dir [ok]\r\n");
  EXPECT_EQ(m.disk.Contents("/other/DIR/A.TXT"), "a");
}

TEST(CopyBuiltin, OneFileToAFileADirectoryADriveAndTheCurrentDirectory) {
  CopyMachine m;
  m.disk.AddFile("/host/A.TXT", "alpha");
  // These 28 bytes are longer than the 5 of "alpha", so a copy that wrote over the old file
  // without cutting it short would leave a tail and fail the final comparison.
  m.disk.AddFile("/host/OLD.TXT", "old bytes, longer than alpha");
  m.disk.AddDirectory("/host/SAVE");
  // The folder is stored as "sub" but asked for as SUB below, so the lookup has to ignore case.
  m.disk.AddFile("/other/sub/B.TXT", "beta");

  EXPECT_EQ(m.Run("copy C:\\A.TXT C:\\NEW.TXT"), kOneCopied);
  EXPECT_EQ(m.Run("copy a.txt old.txt"), kOneCopied);  // overwritten without asking
  EXPECT_EQ(m.Run("copy C:\\A.TXT C:\\SAVE"), kOneCopied);
  EXPECT_EQ(m.Run("copy C:\\A.TXT D:\\"), kOneCopied);
  EXPECT_EQ(m.Run("copy D:\\SUB\\B.TXT"), kOneCopied);  // to the current directory
  // Switches may stand before, between or after the names. NUL as the destination takes the bytes
  // and leaves no file, yet the copy is counted.
  EXPECT_EQ(m.Run("copy /b C:\\A.TXT /v NUL"), kOneCopied);
  // Reading NUL gives no bytes, so the result is an empty file rather than an error.
  EXPECT_EQ(m.Run("copy NUL C:\\EMPTY"), kOneCopied);
  EXPECT_EQ(m.Files(), (Files{{"/host/A.TXT", "alpha"},
                              {"/host/B.TXT", "beta"},
                              {"/host/EMPTY", ""},
                              {"/host/NEW.TXT", "alpha"},
                              {"/host/OLD.TXT", "alpha"},
                              {"/host/SAVE/A.TXT", "alpha"},
                              {"/other/A.TXT", "alpha"},
                              {"/other/sub/B.TXT", "beta"}}));
}

TEST(CopyBuiltin, PatternsToADirectoryToAPatternAndJoinedIntoOneFile) {
  CopyMachine m;
  m.disk.AddFile("/host/DATA/a.txt", "1");
  m.disk.AddFile("/host/DATA/B.TXT", "22");
  m.disk.AddFile("/host/DATA/C.LOG", "333");
  m.disk.AddDirectory("/host/DATA/D.TXT");  // a directory is no file of a pattern

  // The pattern matches a.txt in spite of its case. Names are listed in byte order, where capitals
  // precede small letters, so B.TXT comes before a.txt.
  EXPECT_EQ(m.Run("copy C:\\DATA\\*.TXT D:\\"),
            "C:\\DATA\\B.TXT\r\nC:\\DATA\\a.txt\r\n        2 file(s) copied\r\n");
  // This leaves B.BAK and a.BAK in DATA, and the join below counts on finding them there.
  EXPECT_EQ(m.Run("copy C:\\DATA\\*.TXT C:\\DATA\\*.BAK"),
            "C:\\DATA\\B.TXT\r\nC:\\DATA\\a.txt\r\n        2 file(s) copied\r\n");
  // ALL.DAT is neither a directory nor a pattern, so the five sources are joined in the order
  // listed: 22, 22, 333, 1 and 1 make 222233311.
  EXPECT_EQ(m.Run("copy C:\\DATA\\*.* C:\\ALL.DAT"),
            "C:\\DATA\\B.BAK\r\nC:\\DATA\\B.TXT\r\nC:\\DATA\\C.LOG\r\nC:\\DATA\\a.BAK\r\n"
            "C:\\DATA\\a.txt\r\n" +
                std::string(kOneCopied));
  EXPECT_EQ(m.disk.Contents("/host/ALL.DAT"), "222233311");
  EXPECT_EQ(m.disk.Contents("/host/DATA/a.BAK"), "1");  // the pattern's letters as written
  EXPECT_EQ(m.disk.Contents("/other/a.txt"), "1");
  // A directory as the source stands for its files.
  m.Run("copy C:\\DATA D:\\");
  // Earlier lines sent only *.TXT files to D:, so C.LOG can have arrived there only through the
  // copy of the whole directory.
  EXPECT_EQ(m.disk.Contents("/other/C.LOG"), "333");
  // The destination among the sources of a join is left out of it, and
  // left alone when it is the only one.
  EXPECT_EQ(m.Run("copy C:\\DATA\\*.LOG C:\\DATA\\C.LOG"),
            "C:\\DATA\\C.LOG\r\nFile cannot be copied onto itself\r\n" + std::string(kNoneCopied));
  EXPECT_EQ(m.disk.Contents("/host/DATA/C.LOG"), "333");
  // The pattern finds B.BAK and a.BAK, and a.bak names the second of them. That one is skipped
  // with a message, so the file ends up with B.BAK's "22" in place of its own "1", and keeps its
  // stored spelling.
  EXPECT_EQ(m.Run("copy C:\\DATA\\?.BAK C:\\DATA\\a.bak"),
            "C:\\DATA\\B.BAK\r\nC:\\DATA\\a.BAK\r\nContent of destination lost before copy\r\n" +
                std::string(kOneCopied));
  EXPECT_EQ(m.disk.Contents("/host/DATA/a.BAK"), "22");
}

TEST(CopyBuiltin, AFileCopiedOntoItselfKeepsItsBytes) {
  CopyMachine m;
  m.disk.AddFile("/host/A.TXT", "alpha");
  m.disk.AddFile("/host/DATA/B.TXT", "beta");
  // Five ways to reach the same file: the full path, another letter case, no destination, a
  // directory as the destination, and a path through "..". Comparing the typed names would miss
  // most of them; the resolved files have to be compared.
  for (std::string_view line : {"copy C:\\A.TXT C:\\A.TXT", "copy a.txt A.TXT", "copy A.TXT",
                                "copy C:\\A.TXT C:\\", "copy C:\\DATA\\..\\A.TXT .\\a.txt"}) {
    EXPECT_EQ(m.Run(line), "File cannot be copied onto itself\r\n" + std::string(kNoneCopied))
        << line;
  }
  // A pattern's file is listed before it is tried, so its name appears even though the copy is
  // then refused.
  EXPECT_EQ(m.Run("copy C:\\DATA\\*.* C:\\DATA"),
            "C:\\DATA\\B.TXT\r\nFile cannot be copied onto itself\r\n" + std::string(kNoneCopied));
  EXPECT_EQ(m.Files(), (Files{{"/host/A.TXT", "alpha"}, {"/host/DATA/B.TXT", "beta"}}));
}

TEST(CopyBuiltin, DosMessagesAndNothingChangedOnDisk) {
  CopyMachine m;
  m.disk.AddFile("/host/A.TXT", "alpha");
  const Files before = m.Files();
  struct Case {
    std::string line, text;
  };
  const Case cases[] = {
      {"copy", "Required parameter missing\r\n"},
      {"copy /b", "Required parameter missing\r\n"},
      {"copy A.TXT B.TXT C.TXT", "Too many parameters - C.TXT\r\n"},
      {"copy NOSUCH.TXT B.TXT", "File not found - NOSUCH.TXT\r\n" + std::string(kNoneCopied)},
      {"copy *.XYZ C:\\", "File not found - *.XYZ\r\n" + std::string(kNoneCopied)},
      {"copy C:\\NODIR\\A.TXT C:\\", "Path not found\r\n" + std::string(kNoneCopied)},
      {"copy A.TXT C:\\NODIR\\B.TXT", "Path not found\r\n" + std::string(kNoneCopied)},
      {"copy A.TXT C:\\NEWDIR\\", "Path not found\r\n" + std::string(kNoneCopied)},
      {"copy A.TXT Q:\\", "Invalid drive specification\r\n" + std::string(kNoneCopied)},
      {"copy Q:\\A.TXT C:\\", "Invalid drive specification\r\n" + std::string(kNoneCopied)},
      {"copy C:\\..\\..\\A.TXT C:\\..\\A.TXT",
       "File cannot be copied onto itself\r\n" + std::string(kNoneCopied)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.Run(c.line), c.text) << c.line;
    // Compared after each line rather than once at the end, so that a failure names the command
    // that changed the disk.
    EXPECT_EQ(m.Files(), before) << c.line;
  }
}

TEST(CopyBuiltin, AFailedCopyLeavesTheDestinationAsItWas) {
  CopyMachine m;
  m.disk.AddFile("/host/BIG.BIN", std::string(5000, 'x'));
  m.disk.AddFile("/host/DEST.BIN", "the old destination");
  const Files before = m.Files();

  // 100 bytes are free for a file of 5000, so writing stops partway. The snapshot after the two
  // copies shows that DEST.BIN is unchanged, and that neither a NEW.BIN nor a partly written
  // temporary file remains.
  m.disk.SetFreeSpace(100);
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"),
            "Insufficient disk space\r\n" + std::string(kNoneCopied));
  EXPECT_EQ(m.Run("copy BIG.BIN NEW.BIN"),
            "Insufficient disk space\r\n" + std::string(kNoneCopied));
  EXPECT_EQ(m.Files(), before);

  m.disk.SetFreeSpace(FakeDisk::kUnlimitedFreeSpace);
  // Here the source fails while its bytes are being read. The message names the source, not the
  // destination, so the user can tell which side went wrong.
  m.disk.Fail(FakeDisk::Op::kStreamRead, "/host/BIG.BIN", EIO);
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"),
            "Access denied - C:\\BIG.BIN\r\n" + std::string(kNoneCopied));
  m.disk.ClearFailures();
  m.disk.MakeUnreadable("/host/BIG.BIN");
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"),
            "Access denied - C:\\BIG.BIN\r\n" + std::string(kNoneCopied));
  m.disk.ClearFailures();
  // Renaming the temporary file over the destination is the last step of a copy. When it fails the
  // bytes are already written, so the temporary file must be removed again; the comparison below
  // would find it otherwise.
  m.disk.Fail(FakeDisk::Op::kRename, "/host/" + CopyTempName(0), EACCES);
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"), "File creation error\r\n" + std::string(kNoneCopied));
  // A refused open ends the copy at once. Only a name that is already taken leads on to the next
  // attempt, as the end of this test shows.
  m.disk.Fail(FakeDisk::Op::kOpenWrite, "/host/" + CopyTempName(0), EACCES);
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"), "File creation error\r\n" + std::string(kNoneCopied));
  EXPECT_EQ(m.Files(), before);

  // A name of the new files that is taken is passed over.
  m.disk.ClearFailures();
  // Attempt 0 now meets an existing file, so the copy must go through another name. Reusing this
  // one would destroy a file that the command did not make.
  m.disk.AddFile("/host/" + CopyTempName(0), "someone else's");
  EXPECT_EQ(m.Run("copy BIG.BIN DEST.BIN"), kOneCopied);
  EXPECT_EQ(m.disk.Contents("/host/DEST.BIN"), std::string(5000, 'x'));
  EXPECT_EQ(m.disk.Contents("/host/" + CopyTempName(0)), "someone else's");
}

TEST(CopyBuiltin, TypedTextNamesFilesAndNothingElse) {
  CopyMachine m;
  // The name holds characters that a Unix shell would act on, such as ampersand, semicolon, pipe
  // and backquotes. Here they have to be plain letters of a file name.
  const std::string odd = "a&b;c|d>e<f$(g)`h`.txt";
  m.disk.AddFile("/host/" + odd, "odd");
  m.disk.AddFile("/host/my file.txt", "spaced");
  m.disk.AddDirectory("/host/OUT");
  m.Run("copy C:\\" + odd + " C:\\OUT");
  m.Run("copy \"C:\\my file.txt\" C:\\OUT");
  m.Run("copy C:\\my file.txt C:\\OUT");             // three words: too many
  m.Run("copy C:\\A.TXT > C:\\OUT\\REDIRECTED");     // '>' is a word: too many
  m.Run("copy C:\\my\" \"file.txt C:\\OUT\\Q.TXT");  // quotes group the blank
  // A line break inside quotes belongs to the name too. Newly typed names are stored in upper
  // case, hence NEW and LINE below, while names kept by copying into a directory retain their
  // spelling.
  m.Run("copy C:\\OUT\\Q.TXT \"C:\\OUT\\new\nline\"");
  EXPECT_EQ(m.Files(), (Files{{"/host/" + odd, "odd"},
                              {"/host/OUT/" + odd, "odd"},
                              {"/host/OUT/NEW\nLINE", "spaced"},
                              {"/host/OUT/Q.TXT", "spaced"},
                              {"/host/OUT/my file.txt", "spaced"},
                              {"/host/my file.txt", "spaced"}}));
  // No program was started, so the text of these lines was not handed to a shell or an outside
  // copy tool.
  EXPECT_TRUE(m.spawner.runs().empty());
}

TEST(MoveBuiltin, RenamesAndReportsEachFileAsDos6Does) {
  CopyMachine m;
  m.disk.AddFile("/host/DATA/A.TXT", "a");
  m.disk.AddFile("/host/DATA/B.TXT", "b");
  m.disk.AddFile("/host/DATA/C.LOG", "c");
  m.disk.AddFile("/host/DEST.TXT", "old");
  m.disk.AddDirectory("/host/SAVE");
  m.disk.AddDirectory("/host/OLDDIR/INNER");

  // The report gives both full paths in lower case, whatever the case typed or stored; the files
  // keep their own names.
  EXPECT_EQ(
      m.Run("move C:\\DATA\\*.TXT C:\\SAVE"),
      "c:\\data\\a.txt => c:\\save\\a.txt [ok]\r\nc:\\data\\b.txt => c:\\save\\b.txt [ok]\r\n");
  EXPECT_EQ(m.Run("move /y C:\\DATA\\C.LOG C:\\DEST.TXT"),
            "c:\\data\\c.log => c:\\dest.txt [ok]\r\n");
  // A comma separates sources within one parameter, so this is two files and one destination, not
  // three names.
  EXPECT_EQ(m.Run("move C:\\SAVE\\A.TXT,C:\\SAVE\\B.TXT D:\\"),
            "c:\\save\\a.txt => d:\\a.txt [ok]\r\nc:\\save\\b.txt => d:\\b.txt [ok]\r\n");
  EXPECT_EQ(m.Run("move C:\\OLDDIR C:\\NEWDIR"), "c:\\olddir => c:\\newdir [ok]\r\n");
  EXPECT_EQ(m.Files(),
            (Files{{"/host/DEST.TXT", "c"}, {"/other/A.TXT", "a"}, {"/other/B.TXT", "b"}}));
  // Files() cannot show the empty INNER, so the moved directory is checked on the disk itself.
  EXPECT_TRUE(m.disk.IsDirectory("/host/NEWDIR/INNER"));
  EXPECT_FALSE(m.disk.IsDirectory("/host/OLDDIR"));
}

TEST(MoveBuiltin, RefusalsLeaveEverythingWhereItWas) {
  CopyMachine m;
  m.disk.AddFile("/host/A.TXT", "a");
  m.disk.AddFile("/host/B.TXT", "b");
  m.disk.AddDirectory("/host/DIR/SUB");
  const Files before = m.Files();
  struct Case {
    std::string line, text;
  };
  // MOVE does not join files as COPY does, so several sources need a directory as the destination.
  // C:\DIR\.. resolves to C:\, where A.TXT would keep its name and land on itself. C:\DIR\SUB
  // exists, so DIR would go inside it as SUB\DIR, beneath itself, which cannot be done.
  const Case cases[] = {
      {"move", "Required parameter missing\r\n"},
      {"move A.TXT", "Required parameter missing\r\n"},
      {"move A.TXT B.TXT C.TXT", "Too many parameters - C.TXT\r\n"},
      {"move *.TXT C:\\ONE.TXT", "Cannot move multiple files to a single file\r\n"},
      {"move A.TXT,B.TXT C:\\ONE.TXT", "Cannot move multiple files to a single file\r\n"},
      {"move NOSUCH C:\\DIR", "File not found - NOSUCH\r\n"},
      {"move A.TXT C:\\NODIR\\A.TXT", "Path not found\r\n"},
      {"move A.TXT a.txt", "c:\\a.txt => c:\\a.txt [File cannot be copied onto itself]\r\n"},
      {"move C:\\A.TXT C:\\DIR\\..",
       "c:\\a.txt => c:\\a.txt [File cannot be copied onto itself]\r\n"},
      {"move A.TXT NUL", "c:\\a.txt => nul [Unable to write destination]\r\n"},
      {"move C:\\DIR C:\\DIR\\SUB",
       "c:\\dir => c:\\dir\\sub\\dir [Unable to write destination]\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.Run(c.line), c.text) << c.line;
    EXPECT_EQ(m.Files(), before) << c.line;
  }
  EXPECT_TRUE(m.disk.IsDirectory("/host/DIR/SUB"));
}

// Moves between file systems: the rename of the source fails with EXDEV.
TEST(MoveBuiltin, AcrossFileSystemsTheSourceGoesOnlyOnceItsCopyIsWhole) {
  CopyMachine m;
  const std::string big(70000, 'm');
  m.disk.AddFile("/host/BIG.BIN", big);
  m.disk.AddFile("/other/BIG.BIN", "an older copy");
  // The failure is tied to the source's path alone. The temporary file beside the destination can
  // still be renamed into place, so the copying path can run to its end.
  m.disk.Fail(FakeDisk::Op::kRename, "/host/BIG.BIN", EXDEV);
  const Files before = m.Files();

  // Room for 1000 of the 70000 bytes: the copy breaks off, and both the source and the older copy
  // on D: must survive.
  m.disk.SetFreeSpace(1000);
  EXPECT_EQ(m.Run("move C:\\BIG.BIN D:\\"),
            "c:\\big.bin => d:\\big.bin [Unable to write destination]\r\n");
  EXPECT_EQ(m.Files(), before);
  m.disk.SetFreeSpace(FakeDisk::kUnlimitedFreeSpace);

  m.disk.Fail(FakeDisk::Op::kStreamRead, "/host/BIG.BIN", EIO);
  EXPECT_EQ(m.Run("move C:\\BIG.BIN D:\\"),
            "c:\\big.bin => d:\\big.bin [Unable to open source]\r\n");
  EXPECT_EQ(m.Files(), before);

  m.disk.ClearFailures();
  // ClearFailures dropped the EXDEV failure along with the read error. Unless it is set again, the
  // move would be a plain rename and the copying path would not be tested.
  m.disk.Fail(FakeDisk::Op::kRename, "/host/BIG.BIN", EXDEV);
  m.disk.Fail(FakeDisk::Op::kRemove, "/host/BIG.BIN", EACCES);
  EXPECT_EQ(m.Run("move C:\\BIG.BIN D:\\"),
            "c:\\big.bin => d:\\big.bin [Unable to delete source]\r\n");
  // The copy arrived whole, so it stays although the source could not be removed. The file is then
  // in both places, which loses nothing.
  EXPECT_EQ(m.Files(), (Files{{"/host/BIG.BIN", big}, {"/other/BIG.BIN", big}}));

  m.disk.ClearFailures();
  m.disk.Fail(FakeDisk::Op::kRename, "/host/BIG.BIN", EXDEV);
  // The step before replaced the older copy, so it is put back; otherwise the bytes on D: would
  // already be right before the move.
  m.disk.AddFile("/other/BIG.BIN", "an older copy");
  EXPECT_EQ(m.Run("move C:\\BIG.BIN D:\\"), "c:\\big.bin => d:\\big.bin [ok]\r\n");
  EXPECT_EQ(m.Files(), (Files{{"/other/BIG.BIN", big}}));
}

// --- On the real file system ---

std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no fixed order, so they are sorted to make the comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// The real disk, except that renames out of one folder fail as between two
// file systems.
class CrossDeviceDisk final : public Disk {
 public:
  // Takes ownership of the real disk. `foreign` is matched as a plain path prefix, so it should
  // end in a slash: with "/t/c" alone, renames out of "/t/cd" would fail too.
  CrossDeviceDisk(std::unique_ptr<Disk> real, std::string foreign)
      : real_(std::move(real)), foreign_(std::move(foreign)) {}
  ErrorOr<FileStatus> Stat(const std::string& p) override { return real_->Stat(p); }
  ErrorOr<std::vector<DirEntry>> List(const std::string& d) override { return real_->List(d); }
  ErrorOr<std::unique_ptr<ReadStream>> OpenRead(const std::string& p) override {
    return real_->OpenRead(p);
  }
  ErrorOr<std::unique_ptr<WriteStream>> OpenWrite(const std::string& p, bool a) override {
    return real_->OpenWrite(p, a);
  }
  ErrorOr<size_t> ReadAt(const std::string& p, int64_t o, std::span<uint8_t> out) override {
    return real_->ReadAt(p, o, out);
  }
  ErrorOr<void> WriteAt(const std::string& p, int64_t o, std::span<const uint8_t> b) override {
    return real_->WriteAt(p, o, b);
  }
  ErrorOr<void> AppendLine(const std::string& p, std::span<const uint8_t> l) override {
    return real_->AppendLine(p, l);
  }
  ErrorOr<void> CreateNew(const std::string& p) override { return real_->CreateNew(p); }
  ErrorOr<void> Touch(const std::string& p) override { return real_->Touch(p); }
  ErrorOr<void> Remove(const std::string& p) override { return real_->Remove(p); }
  ErrorOr<void> Rename(const std::string& from, const std::string& to) override {
    // Only the path renamed from is looked at. Renames within D, such as that of a finished
    // temporary file, go to the real disk and work.
    if (from.starts_with(foreign_)) return Error::FromErrno(EXDEV, "rename " + from);
    return real_->Rename(from, to);
  }
  ErrorOr<int64_t> FreeSpace(const std::string& p) override { return real_->FreeSpace(p); }
  ErrorOr<std::string> RealPath(const std::string& p) override { return real_->RealPath(p); }

 private:
  std::unique_ptr<Disk> real_;
  std::string foreign_;
};

// Runs one command line in a child process whose files may not grow past
// `size_limit` bytes (0: no limit), on drives C (`c`) and D (`d`) where
// renames out of C fail as between two file systems.  The child's exit
// status.
int RunLimited(const std::string& c, const std::string& d, const std::string& line,
               rlim_t size_limit) {
  // A file-size limit holds for a whole process, and a lowered hard limit cannot be raised again
  // without privilege. The child takes it on, so the test process can still write its own files.
  pid_t pid = ::fork();
  // Going past the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets the
  // write fail with an error instead, and that error is what the built-ins have to handle.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (size_limit != 0) {
      struct rlimit limit = {size_limit, size_limit};
      // 90 differs from the 0 and 1 used for the command's outcome, so a limit that could not be
      // set is not taken for a failed copy.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
    }
    CrossDeviceDisk disk(MakePosixDisk(), c + "/");
    DriveMap drives;
    drives.roots['C'] = c;
    drives.roots['D'] = d;
    DosFs fs(disk, drives, c);
    FakeConsole console;
    FakeClock clock;
    FakeSpawner spawner;
    // The outcome is read from the screen text, as the parent sees only the exit status: 0 for
    // "[ok]" or one file copied, 1 for anything else. _exit ends the child without running the
    // exit handlers and destructors inherited from the test process, such as the one for the
    // temporary folder.
    Interpreter interpreter({fs, console, clock, spawner, "/bin"}, kCopyBuiltins);
    (void)interpreter.Run(line);
    ::_exit(console.written.find("[ok]") != std::string::npos ||
                    console.written.find(" 1 file(s) copied") != std::string::npos
                ? 0
                : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status of its own; 100 keeps a crash apart from an
  // ordinary failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(MoveBuiltin, AFileSizeLimitStopsTheCopyAndTheSourceStays) {
  testing::TempDir temp;
  const std::string c = temp.Join("c"), d = temp.Join("d");
  std::filesystem::create_directories(c);
  std::filesystem::create_directories(d);
  const std::string big(200000, 'z');
  testing::WriteWhole(c + "/BIG.BIN", big);
  testing::WriteWhole(d + "/KEEP.BIN", "kept");

  // The limit of 50000 bytes cuts off a copy of 200000. The source must be intact, and D must hold
  // only KEEP.BIN, with no partial or temporary file.
  EXPECT_EQ(RunLimited(c, d, "move C:\\BIG.BIN D:\\", 50000), 1);
  EXPECT_EQ(testing::ReadWhole(c + "/BIG.BIN"), big);
  EXPECT_EQ(NamesIn(d), std::vector<std::string>{"KEEP.BIN"});

  // The same limit with an existing destination: KEEP.BIN keeps its old bytes because the write
  // that failed went to another file.
  EXPECT_EQ(RunLimited(c, d, "copy C:\\BIG.BIN D:\\KEEP.BIN", 50000), 1);
  EXPECT_EQ(testing::ReadWhole(d + "/KEEP.BIN"), "kept");
  EXPECT_EQ(NamesIn(d), std::vector<std::string>{"KEEP.BIN"});

  // Without the limit the same move arrives whole and the source goes.
  EXPECT_EQ(RunLimited(c, d, "move C:\\BIG.BIN D:\\", 0), 0);
  EXPECT_EQ(testing::ReadWhole(d + "/BIG.BIN"), big);
  EXPECT_EQ(NamesIn(c), std::vector<std::string>{});
}

TEST(CopyBuiltin, RealFoldersBetweenDrivesNeverOutsideThem) {
  testing::TempDir temp;
  const std::string c = temp.Join("c"), d = temp.Join("d");
  std::filesystem::create_directories(c + "/Data");
  std::filesystem::create_directories(d);
  testing::WriteWhole(c + "/Data/bbs.log", "line\r\n");
  std::unique_ptr<Disk> disk = MakePosixDisk();
  DriveMap drives;
  drives.roots['C'] = c;
  drives.roots['D'] = d;
  DosFs fs(*disk, drives, c);
  FakeConsole console;
  FakeClock clock;
  FakeSpawner spawner;
  Interpreter interpreter({fs, console, clock, spawner, "/bin"}, kCopyBuiltins);
  // Each ".." at the root of D: stays there, so the copy lands in the folder d itself and not in
  // one above it.
  ASSERT_FALSE(interpreter.Run("copy C:\\DATA\\BBS.LOG D:\\..\\..\\COPY.LOG").is_error());
  ASSERT_FALSE(interpreter.Run("move c:\\data\\bbs.log c:\\..\\MOVED.LOG").is_error());
  EXPECT_EQ(console.written,
            std::string(kOneCopied) + "c:\\data\\bbs.log => c:\\moved.log [ok]\r\n");
  EXPECT_EQ(testing::ReadWhole(d + "/COPY.LOG"), "line\r\n");
  EXPECT_EQ(testing::ReadWhole(c + "/MOVED.LOG"), "line\r\n");
  // The folder holding both drives still has just c and d, so neither ".." path put a file beside
  // them.
  EXPECT_EQ(NamesIn(temp.path()), (std::vector<std::string>{"c", "d"}));
  // Data keeps its stored spelling although it was typed in lower and upper case, while the new
  // name is stored as MOVED.LOG. No temporary file is left in C.
  EXPECT_EQ(NamesIn(c), (std::vector<std::string>{"Data", "MOVED.LOG"}));
}

}  // namespace
}  // namespace korvash
