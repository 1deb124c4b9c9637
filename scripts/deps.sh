#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvash need, when
# they are missing (as root, or through sudo).  Sourced by test.sh and demo.sh.
korvash_install_deps() {
  local packages=(cmake ninja-build g++ pkg-config libfmt-dev libgtest-dev libgmock-dev googletest
                  clang libclang-rt-14-dev clang-format libtelnet-dev libvterm-dev zlib1g-dev lrzsz
                  asciinema systemd man-db groff-base dpkg-dev lintian inetutils-telnet)
  local missing=() p sudo=""
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
