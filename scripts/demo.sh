#!/usr/bin/env bash
# Tries Korvash on a demo host: installs what is missing, builds Korvash and
# the host kit, writes a fresh demo host into ./demo-host (made anew on every
# run) and starts a session in this terminal once Enter is pressed.
#
#   scripts/demo.sh               node 0: the sysop at the local console
#   scripts/demo.sh --node N      node N (1..64): a remote caller, who
#                                 connects with telnet to 127.0.0.1:PORT, and
#                                 the node's console served on a socket, which
#                                 korvash-attach shows in another terminal
#   scripts/demo.sh --node N --port PORT     (default 2323; 0 takes a free
#                                 port, which Korvash names when it listens)
#
# While node N waits for its caller, Ctrl-C ends the wait (or Escape at the
# attached console).  The demo has its own clock (TIME and DATE move it,
# never the machine's clock); REBOOT asks, counts down and runs a harmless
# echo instead of restarting.
# C:\LIBRARY holds a long text (TYPE C:\LIBRARY\CALLS.TXT) and enough files
# for DIR C:\LIBRARY to page: Ctrl-S or P pauses, Ctrl-C or space stops.
#
# KORVASH_DEMO_BUILD=DIR uses the korvash, korvash-hostkit and korvash-attach
# already built in DIR (nothing is installed or built); KORVASH_DEMO_DIR=DIR
# puts the demo host there instead of ./demo-host.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
  sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
}

node=0
port=2323
while [ $# -gt 0 ]; do
  case "$1" in
    --node) [ $# -ge 2 ] || { usage >&2; exit 2; }; node=$2; shift 2 ;;
    --node=*) node=${1#--node=}; shift ;;
    --port) [ $# -ge 2 ] || { usage >&2; exit 2; }; port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$node" in
  ''|*[!0-9]*) echo "demo.sh: --node wants a number from 0 to 64" >&2; exit 2 ;;
esac
if [ "$node" -gt 64 ]; then
  echo "demo.sh: --node wants a number from 0 to 64" >&2
  exit 2
fi
case "$port" in
  ''|*[!0-9]*) echo "demo.sh: --port wants a TCP port number" >&2; exit 2 ;;
esac
if [ "$port" -gt 65535 ]; then
  echo "demo.sh: --port wants a TCP port number" >&2
  exit 2
fi

if [ -n "${KORVASH_DEMO_BUILD:-}" ]; then
  build=$(cd "$KORVASH_DEMO_BUILD" && pwd)
else
  . scripts/deps.sh
  korvash_install_deps

  echo "== building Korvash and the host kit"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target korvash korvash-hostkit korvash-attach
  build="$root/build"
fi

# The demo's folder: the host (drive C) and, beside it, the clock file.
demo=${KORVASH_DEMO_DIR:-"$root/demo-host"}
host="$demo/bbs"
rm -rf "$demo"
mkdir -p "$demo"
report=$("$build/korvash-hostkit" demo "$host" --node "$node")
password=$(printf '%s\n' "$report" | sed -n 's/^password = //p')
sysop=$(printf '%s\n' "$report" | sed -n 's/^sysop = //p')
: >"$demo/clock-offset"

export KORVASH_DRIVES="C=$host"
export KORVASH_CLOCK_FILE="$demo/clock-offset"
export KORVASH_REBOOT="echo 'REBOOT: the demo does not restart the machine.'"
unset KORVASH_MACHINE KORVASH_CONSOLE KORVASH_LINE

echo
echo "== the demo host is $host (drive C)"
echo "   caller:   $sysop"
echo "   password: $password"
if [ "$node" -eq 0 ]; then
  echo "   Type the password at the prompt; type EXIT (or Q) to leave, BYE to log off."
else
  export KORVASH_LINE="telnet-listen:127.0.0.1:$port"
  # A telnet client that reports a UTF-8 terminal (Linux's and macOS's do)
  # gets the boxes as UTF-8; a BBS terminal gets code page 437.
  export KORVASH_LINE_CHARSET="${KORVASH_LINE_CHARSET:-auto}"
  # The node's console on a socket in a folder only this user may enter.
  mkdir -m 0700 "$demo/run"
  export KORVASH_CONSOLE="socket:$demo/run"
  if [ "$port" -eq 0 ]; then
    echo "   Node $node waits for one telnet caller on a free port, which Korvash names"
    echo "   in its line \"korvash: listening on 127.0.0.1:PORT\"; in another terminal run"
    echo "       telnet 127.0.0.1 PORT"
  else
    echo "   Node $node waits for one telnet caller: in another terminal run"
    echo "       telnet 127.0.0.1 $port"
  fi
  echo "   The operator's console (the caller's screen, the status line, the operator's"
  echo "   keys) is served on a socket: in a third terminal run"
  echo "       $build/korvash-attach $demo/run/node$node.sock"
  echo "   Ctrl-C here ends the wait for the caller (or Escape at the attached console)."
  echo "   This terminal shows the node's messages.  At Korvash:\\> type EXIT to leave."
fi
echo
# The password screen clears the terminal: the password stays readable
# until the operator is ready.
if [ -t 0 ]; then
  printf '   Press Enter to start node %s. ' "$node"
  read -r _ || true
fi

cd "$host"
exec "$build/korvash" "$node"
