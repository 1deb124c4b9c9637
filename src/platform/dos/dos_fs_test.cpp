/*
 * Runs ParseDriveMap and DosFs against tables of DOS paths and compares host paths, canonical
 * names, sizes, file contents and DosError values. Some tests build their tree on a FakeDisk,
 * while the DosFsOnDisk tests make real files in a TempDir and run again for each way of looking
 * names up. BuildTree, kResolveCases and CheckResolveTable serve both kinds, so a change to the
 * tree or the table shows on both disks. DosFs keeps a reference to its Disk, so the disk is
 * created before it and has to outlive it. Within the record and line tests, later checks rely on
 * what earlier steps wrote.
 */
#include "platform/dos/dos_fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "fakes/disk_fake.h"
#include "fakes/no_openat2.h"
#include "harness/temp_dir.h"

namespace korvash {
namespace {

// The span borrows the text's memory and copies nothing, so the text must live as long as the span
// is used. The length comes from the string_view, so the NUL that ends a string literal is not
// among the bytes.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// --- KORVASH_DRIVES ---

TEST(ParseDriveMap, ReadsEntries) {
  struct Case {
    std::string text;
    std::map<char, std::string> roots;
  };
  // " ; " holds nothing but blank entries and so ends up like the empty text, with the default
  // drive. Runs of slashes shrink to one and a trailing one goes, so "/srv//bbs//" gives
  // "/srv/bbs"; "///" still has to keep one slash, since an empty root would not be an absolute
  // directory.
  const Case cases[] = {
      {"", {{'C', "/"}}},
      {" ; ", {{'C', "/"}}},
      {"C=/srv/bbs;D=/mnt/files", {{'C', "/srv/bbs"}, {'D', "/mnt/files"}}},
      {"d=/mnt/files/;c=/srv//bbs//", {{'C', "/srv/bbs"}, {'D', "/mnt/files"}}},
      {" E = /x ;", {{'E', "/x"}}},
      {"C=/", {{'C', "/"}}},
      {"C=///", {{'C', "/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto map = ParseDriveMap(c.text);
    // The ASSERT leaves the test at once, so value() is not reached on an error; the price is that
    // the remaining cases of the table do not run.
    ASSERT_FALSE(map.is_error()) << map.error().message();
    EXPECT_EQ(map.value().roots, c.roots);
  }
}

TEST(ParseDriveMap, NamesEveryBadEntry) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The whole message is compared. The entry is quoted as written ("c=/b") while the drive is
  // named in upper case ("drive C"). With several bad entries the prefix appears once and the rest
  // are joined by "; entry", as in the last case, where the good "C=/a" is left out.
  const Case cases[] = {
      {"C", "KORVASH_DRIVES: cannot read entry \"C\" (expected LETTER=DIRECTORY)"},
      {"1=/x", "KORVASH_DRIVES: cannot read entry \"1=/x\" (a drive is one letter, A to Z)"},
      {"CD=/x", "KORVASH_DRIVES: cannot read entry \"CD=/x\" (a drive is one letter, A to Z)"},
      {"=/x", "KORVASH_DRIVES: cannot read entry \"=/x\" (a drive is one letter, A to Z)"},
      {"C=srv",
       "KORVASH_DRIVES: cannot read entry \"C=srv\" (the directory must be an absolute path)"},
      {"C=", "KORVASH_DRIVES: cannot read entry \"C=\" (the directory must be an absolute path)"},
      {"C=/a;c=/b", "KORVASH_DRIVES: cannot read entry \"c=/b\" (drive C is given twice)"},
      {"C=/a;X;D=d",
       "KORVASH_DRIVES: cannot read entry \"X\" (expected LETTER=DIRECTORY); entry \"D=d\" (the "
       "directory must be an absolute path)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto map = ParseDriveMap(c.text);
    ASSERT_TRUE(map.is_error());
    EXPECT_EQ(map.error().message(), c.message);
  }
}

// --- the current drive and directory, DOS names of host paths ---

TEST(DosFs, TheWorkingDirectoryGivesTheCurrentDriveAndDirectory) {
  FakeDisk disk;
  disk.AddDirectory("/bbs/Data");
  disk.AddDirectory("/bbs/files/pub");
  disk.AddDirectory("/elsewhere");
  // D's root lies inside C's, so a path below /bbs/files fits both drives and the choice between
  // them becomes visible.
  DriveMap map{{{'C', "/bbs"}, {'D', "/bbs/files"}}};
  struct Case {
    std::string cwd;
    char drive;
    std::string directory;
  };
  // "/bbsx" begins with the text "/bbs" but is not below that directory, so a match has to end at
  // a slash or at the end of the path. Like "/elsewhere", it falls back to the root of C, the
  // first drive in the map.
  const Case cases[] = {
      {"/bbs/Data", 'C', "\\Data"}, {"/bbs/Data/", 'C', "\\Data"},    {"/bbs//Data", 'C', "\\Data"},
      {"/bbs", 'C', "\\"},          {"/bbs/files/pub", 'D', "\\pub"},  // the deeper mapping wins
      {"/bbs/files", 'D', "\\"},    {"/elsewhere", 'C', "\\"},        {"/bbsx", 'C', "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    DosFs fs(disk, map, c.cwd);
    EXPECT_EQ(fs.current_drive(), c.drive);
    EXPECT_EQ(fs.current_directory(), c.directory);
  }
  DosFs fs(disk, map, "/bbs");
  // No file bbs.log was added to the disk: the DOS name is worked out for a path whose last part
  // does not exist, and that part keeps its spelling.
  EXPECT_EQ(fs.DosNameOf("/bbs/Data/bbs.log"), "C:\\Data\\bbs.log");
  EXPECT_EQ(fs.DosNameOf("/bbs/files/pub/x.zip"), "D:\\pub\\x.zip");
  EXPECT_EQ(fs.DosNameOf("/bbs"), "C:\\");
  // The dots are folded away before the drive is matched: /bbs/./Data/../Data/x becomes
  // /bbs/Data/x, hence C:\Data\x.
  EXPECT_EQ(fs.DosNameOf("/bbs/./Data/../Data/x"), "C:\\Data\\x");
  EXPECT_EQ(fs.DosNameOf("/elsewhere/x"), std::nullopt);
}

TEST(DosFs, AHostNameWithABackslashStaysOneName) {
  FakeDisk disk;
  // Unescaped, this is a single host directory called ..\..\x. Backslash is an ordinary character
  // in a host name, but reading the name back as DOS text would split it into two climbs and an
  // "x".
  disk.AddDirectory("/bbs/..\\..\\x");
  DosFs fs(disk, DriveMap{{{'C', "/bbs"}}}, "/bbs/..\\..\\x");
  // The file has to land inside that directory, which works only if the current directory is kept
  // as a list of host names and not split again from its DOS form.
  EXPECT_EQ(fs.Resolve("FILE").value().host_path, "/bbs/..\\..\\x/FILE");
  // ".." leaves that one directory, and the drive's root is the end.
  EXPECT_EQ(fs.Resolve("..\\..\\..\\UP").value().host_path, "/bbs/UP");
}

// The real disk, with the kernel's openat2() and with the walk that serves
// a kernel without it.
class DosFsOnDisk : public ::testing::TestWithParam<DiskLookup> {
 protected:
  // The parameter decides whether the disk may use openat2(), so each TEST_P body below runs
  // against either way of lookup without knowing which.
  std::unique_ptr<Disk> MakeDisk() { return MakePosixDisk(GetParam().openat2); }
};
// Without this instantiation the TEST_P bodies have no parameters to run with. The last argument
// names each run after its lookup, so a failure tells which one broke; GoogleTest needs those
// names to be unique.
INSTANTIATE_TEST_SUITE_P(Lookups, DosFsOnDisk, ::testing::ValuesIn(kDiskLookups),
                         [](const auto& info) { return DiskLookupName(info.param); });

TEST_P(DosFsOnDisk, LinkedRootsAndWorkingDirectoriesMeet) {
  testing::TempDir temp;
  std::filesystem::create_directories(temp.Join("real/sub"));
  std::filesystem::create_directory_symlink(temp.Join("real"), temp.Join("link"));
  auto disk = MakeDisk();
  // The root is named through the link; getcwd() would give the real path.
  DosFs fs(*disk, DriveMap{{{'C', temp.Join("link")}}}, temp.Join("real/sub"));
  EXPECT_EQ(fs.current_drive(), 'C');
  // This is the check that tells. With a single drive, current_drive() is 'C' even when no drive
  // holds the working directory, but the directory would then be "\" and not "\sub".
  EXPECT_EQ(fs.current_directory(), "\\sub");
  EXPECT_EQ(fs.DosNameOf(temp.Join("real/sub/a.txt")), "C:\\sub\\a.txt");
}

TEST_P(DosFsOnDisk, LinksStayOnTheMappedDrives) {
  testing::TempDir temp;
  namespace fs = std::filesystem;
  fs::create_directories(temp.Join("c/in"));
  fs::create_directories(temp.Join("d/pub"));
  fs::create_directories(temp.Join("out/deep"));
  std::ofstream(temp.Join("c/in/a.txt")) << "a";
  std::ofstream(temp.Join("d/pub/b.txt")) << "b";
  std::ofstream(temp.Join("out/secret.txt")) << "s";
  fs::create_symlink(temp.Join("c/in/a.txt"), temp.Join("c/SAME.TXT"));
  fs::create_directory_symlink(temp.Join("d/pub"), temp.Join("c/PUB"));
  fs::create_symlink(temp.Join("out/secret.txt"), temp.Join("c/SECRET.TXT"));
  fs::create_directory_symlink(temp.Join("out"), temp.Join("c/OUT"));
  // The target out/none.txt is not created, so the link dangles.
  fs::create_symlink(temp.Join("out/none.txt"), temp.Join("c/NONE.TXT"));
  // A relative target counts from the link's own directory: from c/in, two steps up reach the temp
  // folder, and then its "out". Unlike the other links it has no absolute path to compare with the
  // drive's root.
  fs::create_symlink("../../out", temp.Join("c/in/UP"));
  auto disk = MakeDisk();
  DosFs dos(*disk, DriveMap{{{'C', temp.Join("c")}, {'D', temp.Join("d")}}}, temp.Join("c"));
  // The error depends on where the rejected link stands. As the last part it is a missing file
  // (C:\OUT gives kFileNotFound); with more parts after it, it is a missing directory on the way
  // (C:\OUT\SECRET.TXT gives kPathNotFound).
  struct Case {
    const char* path;
    DosError error;  // kNone: resolved, and it exists
  } cases[] = {
      {"C:\\SAME.TXT", DosError::kNone},            // a link within the drive
      {"C:\\PUB\\B.TXT", DosError::kPathNotFound},  // into another drive: off this one
      {"C:\\SECRET.TXT", DosError::kFileNotFound},  // a file off the drives
      {"C:\\OUT", DosError::kFileNotFound},         // a folder off them, named itself
      {"C:\\OUT\\SECRET.TXT", DosError::kPathNotFound},
      {"C:\\OUT\\NEW.TXT", DosError::kPathNotFound},  // nothing is made out there
      {"C:\\OUT\\NUL", DosError::kPathNotFound},
      {"C:\\OUT\\DEEP\\X", DosError::kPathNotFound},
      {"C:\\NONE.TXT", DosError::kFileNotFound},  // a link that leads nowhere
      {"C:\\IN\\UP\\SECRET.TXT", DosError::kPathNotFound},
  };
  for (const Case& c : cases) {
    auto resolved = dos.Resolve(c.path);
    if (c.error == DosError::kNone) {
      ASSERT_FALSE(resolved.is_error()) << c.path << ": " << resolved.error().message();
      EXPECT_TRUE(resolved.value().exists) << c.path;
    } else {
      ASSERT_TRUE(resolved.is_error()) << c.path;
      EXPECT_EQ(resolved.error().dos(), c.error) << c.path;
    }
  }
  // The file behind the link holds one byte, so a followed link would give 1; 0 is the answer for
  // a missing file.
  EXPECT_EQ(dos.FileSize("C:\\SECRET.TXT"), 0);
  EXPECT_EQ(dos.FileSize("C:\\SAME.TXT"), 1);
  // Even an append of no bytes opens the file for writing, and a plain creating open goes through
  // a dangling link and makes its target. The next check therefore looks at the target's own path,
  // not at the link.
  EXPECT_TRUE(dos.AppendLine("C:\\NONE.TXT", std::span<const uint8_t>()).is_error());
  EXPECT_FALSE(fs::exists(temp.Join("out/none.txt")));
}

// --- resolving DOS paths: one table, on the fake and on the real disk ---

// The drives: C at <base>/bbs with the working directory <base>/bbs/Data,
// D at <base>/files.
void BuildTree(const std::function<void(const std::string&, std::string_view)>& file,
               const std::function<void(const std::string&)>& dir) {
  // The callbacks take paths relative to a base folder, and each caller puts its own in front.
  // Parents such as bbs/Data are not passed to dir(), so file() has to bring them into being.
  file("bbs/AUTOEXEC.BAT", "@echo off\r\n");
  file("bbs/Data/bbs.log", "log\r\n");
  file("bbs/Data/empty.txt", "");
  file("bbs/Text/menu.ans", "menu");
  // Three names that differ only in letter case need a host file system that tells case apart; on
  // one that does not, they would be a single file and the real-disk run would fail.
  file("bbs/case/readme.txt", "lower");
  file("bbs/case/README.TXT", "upper");
  file("bbs/case/ReadMe.txt", "mixed");
  file("bbs/" + std::string(200, 'L') + ".TXT", "long");
  // Only directories that hold no file need a call of their own.
  dir("bbs/Data/Sub");
  dir("files/Pub");
}

// The table fills these fields by position and leaves the tail to the defaults, so a new field
// belongs at the end. When error is set, CheckResolveTable compares nothing else.
struct ResolveCase {
  // A std::string and not a C string, because one case carries a NUL byte in the middle; that case
  // gives its length, 12, so the text is not cut after "BBS.LOG".
  std::string dos;
  // Expected on success; host is relative to the base folder.
  std::string host;
  std::string canonical;
  bool exists = false;
  bool is_directory = false;
  bool null_device = false;
  DosError error = DosError::kNone;
};

// Relative entries start in bbs/Data. "..\text\MENU.ANS" climbs to bbs, matches Text, then
// menu.ans, and the canonical name takes the host's spelling. "new.txt" matches nothing and
// becomes NEW.TXT. "readme.TXT" has no exact match among three candidates; upper-case letters sort
// before lower-case ones in bytes, so README.TXT comes first and is chosen.
const ResolveCase kResolveCases[] = {
    {"C:\\AUTOEXEC.BAT", "bbs/AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
    {"c:\\autoexec.bat", "bbs/AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
    {"C:/autoexec.bat", "bbs/AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
    {"\\AUTOEXEC.BAT", "bbs/AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
    {"BBS.LOG", "bbs/Data/bbs.log", "C:\\Data\\bbs.log", true},
    {".\\bbs.log", "bbs/Data/bbs.log", "C:\\Data\\bbs.log", true},
    {"C:bbs.log", "bbs/Data/bbs.log", "C:\\Data\\bbs.log", true},
    {"..\\text\\MENU.ANS", "bbs/Text/menu.ans", "C:\\Text\\menu.ans", true},
    {"..\\..\\..\\AUTOEXEC.BAT", "bbs/AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", true},
    {"C:\\..\\DATA\\.\\BBS.LOG", "bbs/Data/bbs.log", "C:\\Data\\bbs.log", true},
    {"C:\\\\DATA\\\\BBS.LOG", "bbs/Data/bbs.log", "C:\\Data\\bbs.log", true},
    {"C:\\DATA", "bbs/Data", "C:\\Data", true, true},
    {"C:\\DATA\\", "bbs/Data", "C:\\Data", true, true},
    {"sub\\", "bbs/Data/Sub", "C:\\Data\\Sub", true, true},
    {"C:\\", "bbs", "C:\\", true, true},
    {"C:", "bbs/Data", "C:\\Data", true, true},
    {"..", "bbs", "C:\\", true, true},
    {"d:", "files", "D:\\", true, true},
    {"D:pub", "files/Pub", "D:\\Pub", true, true},
    {"new.txt", "bbs/Data/NEW.TXT", "C:\\Data\\NEW.TXT", false},
    {"d:\\pub\\New.Zip", "files/Pub/NEW.ZIP", "D:\\Pub\\NEW.ZIP", false},
    {"C:\\" + std::string(200, 'l') + ".txt", "bbs/" + std::string(200, 'L') + ".TXT",
     "C:\\" + std::string(200, 'L') + ".TXT", true},
    // Names that differ only in case: the exact one first, else the first
    // in byte order.
    {"C:\\CASE\\readme.txt", "bbs/case/readme.txt", "C:\\case\\readme.txt", true},
    {"C:\\CASE\\ReadMe.txt", "bbs/case/ReadMe.txt", "C:\\case\\ReadMe.txt", true},
    {"C:\\CASE\\README.TXT", "bbs/case/README.TXT", "C:\\case\\README.TXT", true},
    {"C:\\CASE\\readme.TXT", "bbs/case/README.TXT", "C:\\case\\README.TXT", true},
    // The null device.
    {"NUL", "", "NUL", true, false, true},
    {"nul:", "", "NUL", true, false, true},
    {"C:\\DATA\\NUL", "", "NUL", true, false, true},
    {"d:\\pub\\Nul:", "", "NUL", true, false, true},
    // Errors.
    {"C:\\NOSUCH\\NUL", "", "", false, false, false, DosError::kPathNotFound},
    {"C:\\NUL\\X", "", "", false, false, false, DosError::kPathNotFound},
    {"C:\\NOSUCH\\FILE.TXT", "", "", false, false, false, DosError::kPathNotFound},
    {"C:\\AUTOEXEC.BAT\\X", "", "", false, false, false, DosError::kPathNotFound},
    {"C:\\AUTOEXEC.BAT\\", "", "", false, false, false, DosError::kPathNotFound},
    {"Q:\\X", "", "", false, false, false, DosError::kPathNotFound},
    {"", "", "", false, false, false, DosError::kFileNotFound},
    {std::string("BBS.LOG\0.TXT", 12), "", "", false, false, false, DosError::kFileNotFound},
};

// A failed ASSERT returns from this helper only: the rest of the table is skipped, but the calling
// test goes on. The base must be the folder BuildTree was given, without a trailing slash.
void CheckResolveTable(const DosFs& fs, const std::string& base) {
  for (const auto& c : kResolveCases) {
    // The quotes keep the empty path visible in a failure message.
    SCOPED_TRACE("\"" + c.dos + "\"");
    auto resolved = fs.Resolve(c.dos);
    if (c.error != DosError::kNone) {
      ASSERT_TRUE(resolved.is_error());
      EXPECT_EQ(resolved.error().dos(), c.error);
      // An error holds no ResolvedPath, so the case ends before value() is called.
      continue;
    }
    ASSERT_FALSE(resolved.is_error()) << resolved.error().message();
    const ResolvedPath& r = resolved.value();
    EXPECT_EQ(r.host_path, c.null_device ? "" : base + "/" + c.host);
    EXPECT_EQ(r.dos_path, c.canonical);
    EXPECT_EQ(r.exists, c.exists);
    EXPECT_EQ(r.is_directory, c.is_directory);
    EXPECT_EQ(r.is_null_device, c.null_device);
  }
}

TEST(DosFsResolve, OnTheFakeDisk) {
  FakeDisk disk;
  BuildTree([&](const std::string& p, std::string_view s) { disk.AddFile("/t/" + p, s); },
            [&](const std::string& p) { disk.AddDirectory("/t/" + p); });
  // The working directory must be Data on C, as the table's relative paths, "C:" and ".." count on
  // it; "d:" has no working directory and gives D's root.
  DosFs fs(disk, DriveMap{{{'C', "/t/bbs"}, {'D', "/t/files"}}}, "/t/bbs/Data");
  CheckResolveTable(fs, "/t");
  EXPECT_EQ(fs.Resolve("Q:\\X").error().message(), "drive Q: is not mapped");
  // The message repeats the whole path as the caller gave it, not just the part that was missing.
  EXPECT_EQ(fs.Resolve("C:\\NOSUCH\\X").error().message(), "path not found: C:\\NOSUCH\\X");
}

TEST_P(DosFsOnDisk, ResolvesTheTable) {
  testing::TempDir temp;
  BuildTree(
      [&](const std::string& p, std::string_view s) {
        // An ofstream does not create directories, so the parents are made first. The temporary
        // stream on the next line closes at the end of its statement, which puts the contents on
        // disk before anything is resolved.
        std::filesystem::create_directories(std::filesystem::path(temp.Join(p)).parent_path());
        std::ofstream(temp.Join(p), std::ios::binary) << s;
      },
      [&](const std::string& p) { std::filesystem::create_directories(temp.Join(p)); });
  auto disk = MakeDisk();
  DosFs fs(*disk, DriveMap{{{'C', temp.Join("bbs")}, {'D', temp.Join("files")}}},
           temp.Join("bbs/Data"));
  CheckResolveTable(fs, temp.path());
}

TEST(DosFsResolve, TheHostRootAsADrive) {
  FakeDisk disk;
  disk.AddFile("/etc/motd", "hi");
  // The empty setting maps C to "/", the one root that ends in a slash. Joining must not double
  // it: \ETC\MOTD has to give /etc/motd, not //etc/motd.
  DosFs fs(disk, ParseDriveMap("").value(), "/etc");
  auto r = fs.Resolve("\\ETC\\MOTD");
  ASSERT_FALSE(r.is_error());
  EXPECT_EQ(r.value().host_path, "/etc/motd");
  EXPECT_EQ(r.value().dos_path, "C:\\etc\\motd");
  EXPECT_EQ(fs.current_directory(), "\\etc");
  // From /etc the first ".." reaches "/" and the second stays there; the result must be "/", not
  // an empty path.
  EXPECT_EQ(fs.Resolve("..\\..").value().host_path, "/");
}

// --- FileSize ---

TEST(DosFsFileSize, SizeZeroOrMinusOne) {
  FakeDisk disk;
  disk.AddFile("/bbs/DATA/USERS.DAT", "0123456789");
  disk.AddFile("/bbs/DATA/EMPTY.DAT", "");
  disk.AddFile("/bbs/DATA/SECRET.DAT", "hidden");
  disk.MakeUnreadable("/bbs/DATA/SECRET.DAT");
  // A 300-byte name holding 9 bytes of text. The cases ask for it in lower case and get 9, then
  // ask for 299 letters and get 0, so a name cut short anywhere would show.
  disk.AddFile("/bbs/" + std::string(300, 'X'), "long name");
  DosFs fs(disk, DriveMap{{{'C', "/bbs"}}}, "/bbs");
  struct Case {
    std::string name;
    int32_t size;
  };
  // The last part decides between 0 and -1. A missing file, a directory or an empty name gives 0;
  // -1 means the way there failed, which includes USERS.DAT used as a directory and NUL below a
  // missing one.
  const Case cases[] = {
      {"C:\\DATA\\USERS.DAT", 10},
      {"data\\users.dat", 10},
      {"C:\\DATA\\EMPTY.DAT", 0},
      {"C:\\DATA\\MISSING.DAT", 0},
      {"C:\\DATA", 0},  // a directory cannot be opened as a file
      {"C:\\DATA\\", 0},
      {"C:\\DATA\\SECRET.DAT", 0},
      {"NUL", 0},
      {"C:\\DATA\\NUL", 0},
      {"C:\\NOSUCH\\USERS.DAT", -1},
      {"C:\\DATA\\USERS.DAT\\X", -1},
      {"C:\\NOSUCH\\NUL", -1},
      {"Q:\\USERS.DAT", -1},
      {"", 0},
      {"C:\\" + std::string(300, 'x'), 9},  // names of any length, whole
      {"C:\\" + std::string(299, 'X'), 0},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes go into the trace, so the 300-letter names do not flood a failure
    // message.
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(fs.FileSize(c.name), c.size);
  }
}

TEST_P(DosFsOnDisk, FileSizeZeroOrMinusOne) {
  testing::TempDir temp;
  std::filesystem::create_directories(temp.Join("bbs/dir"));
  std::ofstream(temp.Join("bbs/a.txt")) << "abc";
  std::ofstream(temp.Join("bbs/empty"));
  // Sparse: takes no room on the disk.
  std::ofstream(temp.Join("bbs/huge.dat")).close();
  // 3 << 30 is 3,221,225,472, too big for a 32-bit int, hence the int64_t. Narrowed to int32_t
  // unchecked it would come out as -1,073,741,824 and look like an error, so the size is capped.
  std::filesystem::resize_file(temp.Join("bbs/huge.dat"), int64_t{3} << 30);
  auto disk = MakeDisk();
  DosFs fs(*disk, DriveMap{{{'C', temp.Join("bbs")}}}, temp.Join("bbs"));
  EXPECT_EQ(fs.FileSize("A.TXT"), 3);
  EXPECT_EQ(fs.FileSize("EMPTY"), 0);
  EXPECT_EQ(fs.FileSize("DIR"), 0);
  EXPECT_EQ(fs.FileSize("MISSING"), 0);
  EXPECT_EQ(fs.FileSize("NODIR\\A.TXT"), -1);
  EXPECT_EQ(fs.FileSize("HUGE.DAT"), 2147483647);  // never negative for a present file
  // Longer than the host allows for one name, and longer than a whole path.
  EXPECT_EQ(fs.FileSize(std::string(300, 'n')), 0);
  // The host refuses such a name with an error of its own, which must count as "not there": 0 when
  // it is the last part, -1 when it stands for a directory on the way.
  EXPECT_EQ(fs.FileSize(std::string(300, 'n') + "\\X"), -1);
  EXPECT_EQ(fs.FileSize(std::string(5000, 'n')), 0);
}

// --- records, lines, creating and removing ---

class DosFsFiles : public ::testing::Test {
 protected:
  // control.dat is 30 bytes, three records of 10 told apart by their letter. The members are built
  // before this body runs, so fs_ is created while the disk is still empty and must find these
  // files later, at each call.
  DosFsFiles() {
    disk_.AddDirectory("/bbs/data");
    disk_.AddFile("/bbs/data/control.dat", "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC");
    disk_.AddFile("/bbs/data/bbs.log", "old\r\n");
  }
  // Must stay declared before fs_, which takes a reference to it: members are built in this order
  // and destroyed in reverse.
  FakeDisk disk_;
  DosFs fs_{disk_, DriveMap{{{'C', "/bbs"}}}, "/bbs/data"};
};

TEST_F(DosFsFiles, RecordsAreNumberedFromOne) {
  // Record 2 of length 10 starts at (2 - 1) * 10 = 10, so bytes 10 to 19 change and the A and C
  // records stay as they were.
  ASSERT_FALSE(fs_.WriteRecord("CONTROL.DAT", 2, Bytes("bbbbbbbbbb")).is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/control.dat"), "AAAAAAAAAAbbbbbbbbbbCCCCCCCCCC");
  uint8_t record[10];
  auto n = fs_.ReadRecord("control.dat", 3, record);
  ASSERT_FALSE(n.is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), n.value()), "CCCCCCCCCC");
  // Record 4 would start at byte 30, exactly the end of the file. That is a read of 0 bytes, not
  // an error, which lets a caller read on until nothing comes.
  n = fs_.ReadRecord("control.dat", 4, record);
  ASSERT_FALSE(n.is_error());
  EXPECT_EQ(n.value(), 0u);
  EXPECT_EQ(fs_.RecordCount("CONTROL.DAT", 10).value(), 3);
  // 30 / 7 leaves 2 bytes over, and the incomplete fifth record is not counted.
  EXPECT_EQ(fs_.RecordCount("CONTROL.DAT", 7).value(), 4);
  EXPECT_EQ(fs_.RecordCount("MISSING.DAT", 10).value(), 0);
  EXPECT_EQ(fs_.RecordCount("NUL", 10).value(), 0);

  // A record beyond the end leaves a gap of zeros; a missing file is made.
  ASSERT_FALSE(fs_.WriteRecord("control.dat", 5, Bytes("EEEEEEEEEE")).is_error());
  // Record 5 covers bytes 40 to 49, so the file grows from 30 to 50 bytes and the unwritten record
  // 4 is counted too.
  EXPECT_EQ(fs_.RecordCount("control.dat", 10).value(), 5);
  ASSERT_FALSE(fs_.WriteRecord("nodes.dat", 1, Bytes("N")).is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/NODES.DAT"), "N");

  // Record 0 would give a negative offset, and so would -1 below. INT64_MAX has the opposite
  // trouble: (INT64_MAX - 1) * 10 does not fit in 64 bits. A record length of 0 would divide by
  // zero. Each must be turned down before any file is touched.
  EXPECT_TRUE(fs_.ReadRecord("control.dat", 0, record).is_error());
  EXPECT_TRUE(fs_.WriteRecord("control.dat", -1, Bytes("x")).is_error());
  EXPECT_TRUE(fs_.ReadRecord("control.dat", INT64_MAX, record).is_error());
  EXPECT_TRUE(fs_.RecordCount("control.dat", 0).is_error());
  // Reading from a missing file is an error, although RecordCount calls the same file empty.
  EXPECT_EQ(fs_.ReadRecord("MISSING.DAT", 1, record).error().dos(), DosError::kFileNotFound);
  EXPECT_EQ(fs_.ReadRecord("NUL", 1, record).value(), 0u);
  EXPECT_FALSE(fs_.WriteRecord("NUL", 1, Bytes("x")).is_error());
}

TEST_F(DosFsFiles, LinesAreAppendedWithOneWriteEach) {
  // The host's bbs.log and the program's BBS.LOG are one file.
  ASSERT_FALSE(fs_.AppendLine("C:\\DATA\\BBS.LOG", Bytes("new\r\n")).is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/bbs.log"), "old\r\nnew\r\n");
  // A new log gets the upper-case name, and is found again in any case.
  ASSERT_FALSE(fs_.AppendLine("korvash.log", Bytes("one\r\n")).is_error());
  ASSERT_FALSE(fs_.AppendLine("Korvash.Log", Bytes("two\r\n")).is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/KORVASH.LOG"), "one\r\ntwo\r\n");
  // Three appends so far, three writes. The calls on NUL: and on the missing directory add none,
  // which the count of 4 at the end confirms.
  EXPECT_EQ(disk_.append_writes(), 3);
  EXPECT_FALSE(fs_.AppendLine("NUL:", Bytes("gone\r\n")).is_error());
  EXPECT_EQ(fs_.AppendLine("C:\\NOSUCH\\X.LOG", Bytes("x")).error().dos(), DosError::kPathNotFound);

  // A full disk: the part that fitted is cut off again, the error says so.
  disk_.SetFreeSpace(3);
  // The line has 6 bytes and only 3 fit. The single write is counted even though it fell short,
  // and the log must end up as it was before, without "ful" at its end.
  auto appended = fs_.AppendLine("BBS.LOG", Bytes("full\r\n"));
  ASSERT_TRUE(appended.is_error());
  EXPECT_EQ(appended.error().dos(), DosError::kDiskFull);
  EXPECT_EQ(disk_.Contents("/bbs/data/bbs.log"), "old\r\nnew\r\n");
  EXPECT_EQ(disk_.append_writes(), 4);
}

TEST_F(DosFsFiles, TouchRemoveAndOpenText) {
  ASSERT_FALSE(fs_.Touch("korvash.tmp").is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/KORVASH.TMP"), "");
  // Touching an existing file must neither empty it nor create a second BBS.LOG beside the host's
  // bbs.log.
  ASSERT_FALSE(fs_.Touch("BBS.LOG").is_error());
  EXPECT_EQ(disk_.Contents("/bbs/data/bbs.log"), "old\r\n");
  EXPECT_FALSE(fs_.Touch("NUL").is_error());

  ASSERT_FALSE(fs_.Remove("Korvash.TMP").is_error());
  // Contents() gives no value for a file that is gone, unlike the empty text it gave for the
  // touched file above.
  EXPECT_FALSE(disk_.Contents("/bbs/data/KORVASH.TMP").has_value());
  EXPECT_EQ(fs_.Remove("KORVASH.TMP").error().dos(), DosError::kFileNotFound);
  EXPECT_EQ(fs_.Remove("NUL").error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(fs_.Remove("C:\\DATA").error().dos(), DosError::kAccessDenied);

  auto text = fs_.OpenText("bbs.LOG");
  ASSERT_FALSE(text.is_error());
  std::string line;
  ASSERT_TRUE(text.value()->Next(line));
  EXPECT_EQ(line, "old");
  // The file is "old", CR, LF. The line ends at the CR, and the LF must be swallowed with it;
  // otherwise an extra empty line would come out here.
  EXPECT_FALSE(text.value()->Next(line));
  auto null = fs_.OpenText("NUL");
  ASSERT_FALSE(null.is_error());
  EXPECT_FALSE(null.value()->Next(line));
  // Next() returns false both at the end and on a failed read, so error() has to be asked to know
  // that the null device simply ended.
  EXPECT_FALSE(null.value()->error().has_value());
  EXPECT_EQ(fs_.OpenText("C:\\DATA").error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(fs_.OpenText("MISSING.TXT").error().dos(), DosError::kFileNotFound);
}

}  // namespace
}  // namespace korvash
