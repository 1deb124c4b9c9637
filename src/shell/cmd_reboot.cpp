// REBOOT: a question, ten seconds to abort, then the machine restart.
#include <string>

#include "base/text.h"
#include "host/session_io.h"
#include "platform/console/console.h"
#include "shell/system_commands.h"
#include "sysinfo/reboot.h"
#include "term/carrier.h"
#include "term/node.h"
#include "term/output.h"
#include "term/prompts.h"
#include "term/session_clock.h"
#include "term/session_end.h"

namespace korvash {

namespace {

constexpr int kCountdownSeconds = 10;

}  // namespace

Next RebootCommand(Node& s, const std::string&) {
  EmitNewLine(s);
  std::string answer;
  ChoicePrompt(
      s, answer, "YN",
      CodedText("^C9Are you ^C6ABSOLUTELY SURE ^C9you want reboot the system ???? (y/n) "));
  EmitNewLine(s);
  if (answer != "Y") return Next::kHeader;

  EmitNewLine(s);
  EmitLine(s, CodedText("^C9Press [^C1A^C9] to abort within 10 seconds.^C7"));
  ProgressBar(s, kCountdownSeconds);
  const std::string cell = CodedText("^C6") + '\xB1';
  for (int second = 0; second < kCountdownSeconds; ++second) {
    Emit(s, cell);
    Delay(s, 1);
    // A hang-up signal asks the program to end, as SIGTERM and SIGINT do
    // (which the carrier check acts on): the session ends and nothing is
    // restarted.  A caller who merely hangs up changes nothing here.
    CheckCarrier(s);
    if (s.port.HangupSignalled && !s.EndingSession) {
      s.port.TerminateRequested = true;
      CheckCarrier(s);
    }
    const int key = PollKey(s);
    if (key == 'A' || key == 'a') return Next::kHeader;
  }

  // The restart ends the program where it stands: nothing is logged, the
  // port is not closed and the host is not told.
  if (auto restarted = Reboot(s); restarted.is_error()) {
    TellOperator(s, "the machine could not be restarted: " + restarted.error().message());
  }
  s.io.console.Flush();
  throw ProgramEnd{0};
}

}  // namespace korvash
