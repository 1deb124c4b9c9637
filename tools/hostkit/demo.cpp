// demo: a complete small host in one folder, for trying the shell and for
// the end-to-end tests.  Drive C is meant to be mapped onto the folder.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/control_file.h"
#include "hostkit.h"
#include "platform/clock/clock_system.h"
#include "platform/posix/files.h"
#include "platform/posix/time.h"

namespace korvash::hostkit {

namespace {

// The smallest number of nodes written; a request for a higher node raises it. The sysop, the
// second caller and the waiting node need three different ones, so it must not fall below 3.
constexpr int kDefaultNodeCount = 4;
constexpr std::string_view kSystemName = "Korvash Demo BBS";
constexpr std::string_view kCrLf = "\r\n";
// How many of the host files found in the folder the refusal names.
constexpr size_t kNamesShown = 4;

// The place of an entry in kCallers is its record number less one: user files, node records and
// logs all refer to callers by that order, so moving an entry changes who is on which node.
struct Caller {
  std::string_view name;
  std::string_view handle;
  std::string_view status;  // the 12-character status-line field
  int16_t level;
  int16_t graphics;
  int16_t daily_minutes;
  int16_t minutes_used;
  std::array<uint8_t, 4> colours;  // normal, prompt, input, rule
  char protocol;
};

// Record 1 the sysop; 2 listed in korvash.ctl with too low a level; 3 not
// listed; 4 listed, on a plain-text terminal.
constexpr Caller kCallers[] = {
    {"Reed Calloway", "Sysop", "Demo account", 255, 2, 120, 0, {9, 1, 2, 7}, 'Z'},
    {"Tobias Grant", "Toby", "555-0142", 50, 1, 60, 15, {10, 2, 1, 7}, 'X'},
    {"Wendy Marsh", "Wren", "555-0187", 100, 2, 90, 0, {9, 5, 2, 4}, 'Z'},
    {"Otto Lindgren", "Otto", "555-0163", 255, 0, 120, 0, {9, 1, 2, 7}, 'Y'},
};

// Colour codes written as ^C in the texts below become the byte 3.
std::string Codes(std::string_view text) {
  return CodedText(text);
}

// Each line gets its CR LF, the last one included, so texts can be joined without a check for a
// missing line end.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += kCrLf;
  }
  return out;
}

std::string Repeat(char c, size_t n) {
  return std::string(n, c);
}

// A folder that exists already is no error, but EEXIST is also what a plain file of that name
// gives, so the Stat() makes sure that it is a folder.
ErrorOr<void> MakeFolder(const std::string& path) {
  auto made = sys::Mkdir(path);
  if (made.is_error() && made.error().sys_errno() != EEXIST) return made.release_error();
  auto st = TRY(sys::Stat(path));
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno(ENOTDIR, "mkdir " + path);
  return {};
}

// Makes the folder and every missing folder above it.
ErrorOr<void> MakeFolders(const std::string& path) {
  // The search starts at 1 so that the leading slash of an absolute path does not give an empty
  // name. For "/a/b/c" the loop makes "/a" and "/a/b", and the last call makes the whole path.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    TRY(MakeFolder(path.substr(0, slash)));
  }
  return MakeFolder(path);
}

// The result is a view of the record's own bytes, not a copy, so it must be used while the record
// lives. The callers here copy it into a string at once.
template <typename R>
std::string_view RecordText(const R& record) {
  return std::string_view(reinterpret_cast<const char*>(record.bytes().data()), R::kSize);
}

ErrorOr<std::string> RandomLetters(size_t count) {
  std::string out;
  while (out.size() < count) {
    std::array<uint8_t, 16> bytes;
    TRY(sys::RandomBytes(bytes.data(), bytes.size()));
    for (uint8_t b : bytes) {
      // 26 * 9 is 234, the largest multiple of 26 that fits in a byte. Bytes from 234 to 255 are
      // skipped, since taking them would make the letters A to V more likely than W to Z. The
      // outer loop fetches more bytes when too few were left.
      if (b < 26 * 9 && out.size() < count) out += static_cast<char>('A' + b % 26);
    }
  }
  return out;
}

// Dates: the host's YYMMDD and the logs' MM-DD-YY.
std::string LogDate(const std::string& yymmdd) {
  return yymmdd.substr(2, 2) + "-" + yymmdd.substr(4, 2) + "-" + yymmdd.substr(0, 2);
}

// Takes minutes since midnight: 825 gives "13:45".
std::string MinuteText(int minute) {
  return ZeroPadded(minute / 60, 2) + ":" + ZeroPadded(minute % 60, 2);
}

// A name that matches none of the three tests gets the storm text, so a new screen needs its own
// branch before the end.
std::string MenuScreens(std::string_view name) {
  if (name == "LOGOFF.MNU") {
    return Lines({
        Codes("^CU  Leaving " + std::string(kSystemName) + "^C0"),
        Codes("^C7" + Repeat('\xC4', 44) + "^C0"),
        Codes("^C9  Thank you for calling.  Your time today has been logged."),
        Codes("!100^C6  Sysop note: the nightly mail run starts at 03:00."),
        Codes("!255^C2  Operator only: BBS.LOG is rotated on Sundays."),
        Codes("^C9  Come back soon!^C0"),
    });
  }
  if (name == "MAIN.ANS") {
    // The inside of the box is 40 characters wide, and the title row between the borders has to be
    // padded to the same width. Colour codes take no room on the screen and are not counted.
    std::string box = "^C4" + std::string(1, '\xC9') + Repeat('\xCD', 40) + '\xBB';
    std::string bottom = "^C4" + std::string(1, '\xC8') + Repeat('\xCD', 40) + '\xBC';
    return Lines({
        Codes(box + "^C0"),
        Codes("^C4\xBA^CJ          Korvash Demo BBS              ^C4\xBA^C0"),
        Codes(bottom + "^C0"),
        Codes("^C1  [^C2M^C1] ^C9Message areas     ^C1[^C2F^C1] ^C9File areas"),
        Codes("^C1  [^C2W^C1] ^C9Who is on         ^C1[^C2G^C1] ^C9Goodbye"),
        Codes("^C1  [^C2K^C1] ^C9Korvash (sysop)^C0"),
    });
  }
  if (name == "MAIN.ASC") {
    return Lines({
        "+----------------------------------------+",
        "|          Korvash Demo BBS              |",
        "+----------------------------------------+",
        "  [M] Message areas     [F] File areas",
        "  [W] Who is on         [G] Goodbye",
        "  [K] Korvash (sysop)",
    });
  }
  // STORM.TXT, shown before the operator hangs up for a storm.
  return Lines({
      Codes("^C6  *** A thunderstorm is passing over the system. ***^C0"),
      Codes("^C9  The line is being dropped to protect the equipment."),
      Codes("^C9  Please call back when the weather has cleared.^C0"),
  });
}

std::string HostLogText(const std::string& date, int minute) {
  std::string day = LogDate(date);
  // Twelve minutes before the sysop, taken round midnight: minute 5 gives 1433, which is 23:53.
  // Adding 1440 first keeps the remainder from being negative. WriteDemo() uses the same sum for
  // the second caller's node record, so the log and the node agree.
  int earlier = (minute + 1440 - 12) % 1440;
  return Lines({
      fmt::format("CH 1 {} {} {} logged on at 28800 bps", day, MinuteText(earlier),
                  kCallers[1].name),
      fmt::format("CH 1 Read 14 messages in General"),
      fmt::format("CH 2 {} {} Waiting for call", day, MinuteText(earlier)),
      fmt::format("CH 0 {} {} {} logged on locally", day, MinuteText(minute), kCallers[0].name),
      Codes(fmt::format("CH 1 ^C2Downloaded HELLO.TXT^C0")),
  });
}

std::string NetworkLogText(const std::string& date) {
  std::string day = LogDate(date);
  return Lines({
      fmt::format("{} 03:00 Mail run started", day),
      fmt::format("{} 03:02 Sent 12 messages to 1:234/5", day),
      fmt::format("{} 03:03 Received 31 messages from 1:234/5", day),
      fmt::format("{} 03:04 Mail run finished", day),
  });
}

std::string DayStatsText(const std::string& date) {
  return Lines({
      "Date      Calls  Minutes  Messages  Uploads  Downloads",
      fmt::format("{}     17      412        23        2          9", LogDate(date)),
  });
}

// C:\LIBRARY: a call history long enough to page through (TYPE pauses at
// every page and stops at a key), and a message archive of enough files
// for a DIR that pauses.
constexpr int kHistoryDays = 30;
// Each message is a file of its own, named with three digits, and the number also appears in its
// heading as the total.
constexpr int kArchivedMessages = 40;

// Builds 240 lines, 8 calls for each of 30 days, from the oldest day to yesterday. Everything is
// worked out from the counters and the date, so the same date gives the same text.
std::string CallHistoryText(const std::string& date) {
  constexpr std::string_view kDoing[] = {"Read messages", "Downloaded files", "Played a door game",
                                         "Posted a message", "Chatted with the sysop"};
  constexpr int kSpeeds[] = {2400, 9600, 14400, 28800};
  std::string text = Lines({fmt::format("Calls to {} in the {} days before {}", kSystemName,
                                        kHistoryDays, LogDate(date)),
                            "Date      Time   Caller           Speed      Minutes  Activity", ""});
  namespace chrono = std::chrono;
  // Two-digit years from 80 on belong to the 1900s and the others to the 2000s: 95 is 1995 and 24
  // is 2024. The day count then takes care of month ends and leap years, so the day before 000301
  // is 02-29-00.
  const int yy = std::stoi(date.substr(0, 2));
  const chrono::sys_days today{chrono::year{(yy >= 80 ? 1900 : 2000) + yy} /
                               std::stoi(date.substr(2, 2)) / std::stoi(date.substr(4, 2))};
  // Runs on across the days and picks the columns by remainder. Callers and speeds both repeat
  // after 4, so each caller keeps one speed, while the activities repeat after 5 and so vary for
  // the same caller.
  int n = 0;
  for (int day = kHistoryDays; day >= 1; --day) {
    const chrono::year_month_day then{today - chrono::days{day}};
    const std::string when =
        fmt::format("{:02}-{:02}-{:02}", static_cast<unsigned>(then.month()),
                    static_cast<unsigned>(then.day()), static_cast<int>(then.year()) % 100);
    for (int call = 0; call < 8; ++call, ++n) {
      const Caller& c = kCallers[static_cast<size_t>(n) % std::size(kCallers)];
      const int minute = 7 * 60 + day * 3 + call * 97;  // from 07:00, through the day
      // The latest call is on day 30, at 420 + 90 + 679 = 1189 minutes or 19:49, so the time stays
      // inside the day. The length of a call runs from 5 to 59 minutes.
      text += fmt::format("{}  {}  {:<16} {:>5} bps  {:>7}  {}", when, MinuteText(minute), c.name,
                          kSpeeds[n % 4], 5 + (n * 7) % 55, kDoing[n % std::size(kDoing)]);
      text += kCrLf;
    }
  }
  return text;
}

// Subjects repeat after 8 messages and bodies after 6, with callers after 4. Messages 1 to 5
// therefore have a body that fits their subject, and from message 6 the two drift apart, which
// gives more combinations.
std::string ArchivedMessage(int n) {
  constexpr std::string_view kSubjects[] = {
      "Welcome to the new board",    "Nightly mail run moved to 03:00", "File areas reorganised",
      "Door game high scores",       "Upload ratio questions",          "Line noise on node 2",
      "Sysop away over the weekend", "New caller questionnaire"};
  constexpr std::string_view kBodies[] = {
      "Thanks to everybody who called in the first week.",
      "The mail run now starts an hour later so that the late callers can finish.",
      "Utilities and games now live in areas of their own.",
      "The top ten scores are posted in the bulletins every Sunday.",
      "Uploads of shareware count double until the end of the month.",
      "The modem on node 2 has been replaced; tell the sysop if the noise comes back."};
  const Caller& from = kCallers[static_cast<size_t>(n) % std::size(kCallers)];
  return Lines(
      {fmt::format("Message {} of {}", n, kArchivedMessages),
       fmt::format("From    : {}", from.name), "To      : All",
       fmt::format("Subject : {}", kSubjects[static_cast<size_t>(n) % std::size(kSubjects)]), "",
       std::string(kBodies[static_cast<size_t>(n) % std::size(kBodies)])});
}

// Where `name` ("DATA/userfile.dat") lies inside `dir`, each part matched
// to an existing name without regard to letter case (an exact match
// first), and whether the file is there.  Parts that do not exist yet keep
// their own names.
struct Placed {
  std::string name;
  bool exists = false;
};
// Walks the name one part at a time, listing the folder reached so far. With "data/USERFILE.DAT"
// on the disk, "DATA/userfile.dat" gives that name and exists is true; with only the folder "data"
// there, it gives "data/userfile.dat" and false.
Placed PlaceIgnoringCase(const std::string& dir, std::string_view name) {
  Placed placed;
  size_t start = 0;
  bool found = true;
  for (;;) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string part(name.substr(start, slash - start));
    const std::string* match = nullptr;
    std::vector<sys::DirEntryName> entries;
    // Once a part is missing, nothing below it can exist, so no more folders are listed and the
    // remaining parts keep their spelling. A folder that cannot be listed counts as empty.
    if (found) {
      auto listed = sys::ListDirectory(placed.name.empty() ? dir : dir + "/" + placed.name);
      if (!listed.is_error()) entries = listed.release_value();
    }
    // An exact match ends the search and replaces a looser one found earlier. Without one, the
    // first name that differs only in case is kept. The pointer refers into entries, so the name
    // is copied before the next round.
    for (const sys::DirEntryName& entry : entries) {
      if (entry.name == part) {
        match = &entry.name;
        break;
      }
      if (match == nullptr && AsciiLowerCase(entry.name) == AsciiLowerCase(part)) {
        match = &entry.name;
      }
    }
    found = match != nullptr;
    placed.name += (placed.name.empty() ? "" : "/") + (found ? *match : part);
    if (slash == name.size()) break;
    start = slash + 1;
  }
  placed.exists = found;
  return placed;
}

}  // namespace

// Works in three stages: it builds the contents of all files in memory, looks for those that exist
// already, and only then writes. A refusal therefore leaves the folder as it was, while an error
// during the last stage leaves the files written up to then.
ErrorOr<DemoResult> WriteDemo(const DemoRequest& request) {
  std::string date;
  int minute = 0;
  // The clock is read when either value is missing, and a value from the request then replaces its
  // half: a request with a date alone keeps the current minute. 5 March 2024 at 13:45 becomes
  // "240305" and 825.
  if (!request.date || !request.logon_minute) {
    const struct timespec system_now = TRY(sys::ClockGetTime(CLOCK_REALTIME));
    const LocalTime now = HostLocalTime(system_now.tv_sec).value_or(LocalTime{});
    date = ZeroPadded(now.year % 100, 2) + ZeroPadded(now.month, 2) + ZeroPadded(now.day, 2);
    minute = now.hour * 60 + now.minute;
  }
  if (request.date) date = *request.date;
  if (request.logon_minute) minute = *request.logon_minute;

  std::string password = request.password ? *request.password : TRY(RandomLetters(8));
  std::string system_password = TRY(RandomLetters(8));
  while (SameWhenCompared(system_password, password)) system_password = TRY(RandomLetters(8));

  // Asking for node 7 gives 7 nodes, asking for node 2 still gives 4. Without a speed in the
  // request, node 0 gets 0 and the others 38400.
  const int node_count = std::max(kDefaultNodeCount, request.node);
  const int32_t sysop_speed = request.speed ? *request.speed : (request.node == 0 ? 0 : 38400);
  // The host's files, by their names inside the folder; written only once
  // it is known that none of them is there already (or --force says so).
  std::vector<std::pair<std::string, std::string>> files;
  // Copies the bytes, so a view of a record that goes out of use afterwards is fine.
  auto add = [&files](std::string name, std::string_view bytes) {
    files.emplace_back(std::move(name), std::string(bytes));
  };

  SystemPaths paths = SystemPaths::New();
  paths.SetMainDir("C:\\KORVASH");
  paths.SetDataDir("C:\\DATA");
  paths.SetTextDir("C:\\TXT");
  paths.SetControlDir("C:\\CTL");
  paths.SetExtraPath("C:\\FILES");
  add("syspaths.cfg", RecordText(paths));

  HostConfig host = HostConfig::New();
  host.SetSystemName(kSystemName);
  host.SetSysopName(kCallers[0].name);
  host.SetIdleLimit(300);
  host.SetPauseText("[Press any key]");
  host.SetRemoteSysopAllowed(1);
  host.SetSystemPassword(system_password);
  host.SetPortDriver(0);
  host.SetNodeCount(static_cast<int16_t>(node_count));
  host.SetInputFieldShown(1);
  host.SetMultitaskerFlag(0);
  add("MAIN.CFG", RecordText(host));

  // The level comes first, then the password that is also returned to the caller, then one name to
  // a line. The third caller is left out on purpose, to have a user who is not listed.
  add("KORVASH/korvash.ctl", Lines({"255", password, std::string(kCallers[0].name),
                                    std::string(kCallers[1].name), std::string(kCallers[3].name)}));

  std::string users;
  // Records have a fixed size and are written one after the other, so a user's number is the place
  // in this file, from 1. The node records refer to users by it.
  for (const Caller& c : kCallers) {
    UserRecord user = UserRecord::New();
    user.SetUserHandle(c.handle);
    user.SetUserName(c.name);
    user.SetStatusText(c.status);
    user.SetPageLength(24);
    user.SetSecurityLevel(c.level);
    user.SetLastCallDate(date);
    user.SetDailyMinutes(c.daily_minutes);
    user.SetMinutesUsed(c.minutes_used);
    user.SetGraphicsMode(c.graphics);
    user.SetNormalColour(c.colours[0]);
    user.SetPromptColour(c.colours[1]);
    user.SetInputColour(c.colours[2]);
    user.SetRuleColour(c.colours[3]);
    user.SetDefaultProtocol(c.protocol);
    users += RecordText(user);
  }
  add("DATA/userfile.dat", users);

  // The nodes: the sysop on the node asked for, the second caller and a
  // waiting node on the lowest other nodes from 1, the rest unused.
  std::vector<NodeRecord> nodes(static_cast<size_t>(node_count) + 1, NodeRecord::New());
  auto in_use = [&](int node, int user_number, int32_t speed, std::string_view activity,
                    int logon) {
    NodeRecord& record = nodes[static_cast<size_t>(node)];
    const Caller& c = kCallers[user_number - 1];
    record.SetConnectSpeed(speed);
    record.SetNodeActivity(activity);
    record.SetNodeUserRecord(user_number);
    record.SetNodeUserName(c.name);
    record.SetNodeLogonMinute(static_cast<int16_t>(logon));
    record.SetNodeCallDate(date);
  };
  in_use(request.node, 1, sysop_speed, "Main menu", minute);
  int next = 1;
  // Hands out the lowest numbers from 1 that are not the sysop's: with the sysop on node 1 they
  // are 2 and 3, on node 2 they are 1 and 3, on node 0 they are 1 and 2.
  auto free_node = [&]() {
    while (next == request.node) ++next;
    return next++;
  };
  in_use(free_node(), 2, 28800, "Reading messages", (minute + 1440 - 12) % 1440);
  NodeRecord& waiting = nodes[static_cast<size_t>(free_node())];
  waiting.SetConnectSpeed(38400);
  waiting.SetNodeWaiting(-1);
  waiting.SetNodeActivity("Waiting for a call");
  std::string control;
  for (const NodeRecord& record : nodes) control += RecordText(record);
  add("CTL/control.dat", control);

  constexpr uint16_t kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  constexpr int16_t kIrqs[] = {4, 3, 4, 3};
  std::string channels;
  // Starts at 1, so node 0 has no channel record. Above 4 nodes the port settings repeat: node 5
  // has those of node 1.
  for (int n = 1; n <= node_count; ++n) {
    ChannelRecord channel = ChannelRecord::New();
    channel.SetChannelRate(38400);
    channel.SetHandshake(1);
    channel.SetCommPort(static_cast<int16_t>(n));
    channel.SetPortBase(kBases[(n - 1) % 4]);
    channel.SetPortIrq(kIrqs[(n - 1) % 4]);
    channels += RecordText(channel);
  }
  add("channels.cfg", channels);

  struct Protocol {
    char key;
    std::string_view name;
    uint8_t batch;
    std::string_view command;
  };
  // Debian's lrzsz: sz, sb and sx send on their standard input and output
  // (the caller's line) and report on standard error (the console).
  constexpr Protocol kProtocols[] = {{'Z', "Zmodem", 1, "sz -b %3"},
                                     {'X', "Xmodem", 0, "sx -b %3"},
                                     {'Y', "Ymodem", 1, "sb -b %3"}};
  std::string protocols;
  for (const Protocol& p : kProtocols) {
    ProtocolRecord record = ProtocolRecord::New();
    record.SetProtocolKey(p.key);
    record.SetProtocolName(p.name);
    record.SetProtocolBatch(p.batch);
    record.SetProtocolCommand(p.command);
    protocols += RecordText(record);
  }
  add("download.cfg", protocols);

  for (std::string_view screen : {"LOGOFF.MNU", "MAIN.ANS", "MAIN.ASC", "STORM.TXT"}) {
    add("TXT/" + std::string(screen), MenuScreens(screen));
  }
  add("DATA/BBS.LOG", HostLogText(date, minute));
  add("DATA/NETWORK.LOG", NetworkLogText(date));
  add("DATA/DAYSTATS.LOG", DayStatsText(date));

  add("FILES/HELLO.TXT", Lines({"Hello from the Korvash demo host.",
                                "This file is here to be typed, copied and downloaded."}));
  std::string sample;
  // Every byte value once, in order, so a copy or transfer that alters or drops any of them shows.
  // The counter is an int because a byte would wrap to 0 before it reached 256.
  for (int b = 0; b < 256; ++b) sample += static_cast<char>(b);
  add("FILES/SAMPLE.BIN", sample);

  add("LIBRARY/CALLS.TXT", CallHistoryText(date));
  for (int n = 1; n <= kArchivedMessages; ++n) {
    add(fmt::format("LIBRARY/MSG{:03}.TXT", n), ArchivedMessage(n));
  }

  // A folder that holds a host already is not written over without --force:
  // pointed at a real host by mistake, the demo would replace its set-up.
  // The names are matched without regard to case, as the program finds them.
  std::vector<std::string> found;
  // The reference is not const: the name in the list itself is replaced by the one on the disk,
  // and the writing loop below uses it.
  for (auto& [name, bytes] : files) {
    Placed placed = PlaceIgnoringCase(request.dir, name);
    if (placed.exists) found.push_back(placed.name);
    name = placed.name;  // --force writes over that file, not beside it
  }
  if (!found.empty() && !request.replace) {
    std::string names;
    // Six files found give the first four names and "and 2 more".
    for (size_t i = 0; i < found.size() && i < kNamesShown; ++i) {
      names += (i == 0 ? "" : ", ") + found[i];
    }
    if (found.size() > kNamesShown)
      names += fmt::format(" and {} more", found.size() - kNamesShown);
    return Error::Message(
        fmt::format("{} holds host files already ({}); --force writes the demo "
                    "over them",
                    request.dir, names));
  }
  for (const auto& [name, bytes] : files) {
    // Files at the top have no slash in their name and need only the folder itself, which is made
    // here too if it is missing.
    const size_t slash = name.rfind('/');
    TRY(MakeFolders(slash == std::string::npos ? request.dir
                                               : request.dir + "/" + name.substr(0, slash)));
    TRY(WriteNewFile(request.dir + "/" + name, bytes));
  }
  return DemoResult{std::string(kCallers[0].name), password};
}

}  // namespace korvash::hostkit
