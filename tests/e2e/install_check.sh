#!/usr/bin/env bash
# Checks what `cmake --install --strip` and the Debian package hold: the three
# programs (which run, stripped), a compressed manual page for each in man1
# that man renders without a warning, the copyright file and the changelog,
# and the examples exactly as in the source tree; and that lintian finds
# nothing in the package (an override in packaging/lintian-overrides carries
# its reason).  Both are made into a temporary folder and read there
# (dpkg-deb -c and -x); nothing is installed on this machine.
#
#   install_check.sh BUILD-FOLDER SOURCE-FOLDER
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The installed tree under $1 (the prefix's folder, e.g. $work/tree/usr).
check_tree() {
  local root=$1 what=$2
  echo "== $what"
  for program in korvash korvash-hostkit korvash-attach; do
    [ -x "$root/bin/$program" ] || fail "$what: bin/$program missing or not executable"
  done
  if [ -x "$root/bin/korvash" ]; then
    version=$("$root/bin/korvash" --version) || fail "$what: korvash --version failed"
    [ "$version" = "korvash 2.13" ] || fail "$what: korvash --version said '$version'"
  fi
  if [ -x "$root/bin/korvash-attach" ]; then
    version=$("$root/bin/korvash-attach" --version) || fail "$what: korvash-attach --version failed"
    [ "$version" = "korvash-attach 2.13" ] || fail "$what: korvash-attach --version said '$version'"
  fi
  if [ -x "$root/bin/korvash-hostkit" ]; then
    "$root/bin/korvash-hostkit" demo "$work/demo-$what" >/dev/null ||
      fail "$what: korvash-hostkit demo failed"
    version=$("$root/bin/korvash-hostkit" --version) || fail "$what: korvash-hostkit --version failed"
    [ "$version" = "korvash-hostkit 2.13" ] || fail "$what: korvash-hostkit --version said '$version'"
  fi
  for program in korvash korvash-hostkit korvash-attach; do
    [ -f "$root/bin/$program" ] || continue
    if readelf -S -W "$root/bin/$program" | grep -q -E ' \.(symtab|debug_info) '; then
      fail "$what: bin/$program is not stripped"
    fi
  done
  for doc in copyright changelog.gz README.md; do
    [ -f "$root/share/doc/korvash/$doc" ] || fail "$what: share/doc/korvash/$doc missing"
  done
  if [ -f "$root/share/doc/korvash/changelog.gz" ]; then
    gzip -dc "$root/share/doc/korvash/changelog.gz" | head -n 1 | grep -q '^korvash (2.13) ' ||
      fail "$what: the changelog does not begin with korvash (2.13)"
  fi
  for page in korvash korvash-hostkit korvash-attach; do
    local file=$root/share/man/man1/$page.1.gz
    if [ ! -f "$file" ]; then
      fail "$what: man1/$page.1.gz missing"
      continue
    fi
    # gzip -9n: the same page always gives the same bytes (no name or time).
    gzip -9n -c "$source/man/$page.1" | cmp -s - "$file" || fail "$what: $page.1.gz is not gzip -9n of the page"
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" >"$work/page.txt" 2>"$work/page.err" ||
      fail "$what: man -l $page.1 failed"
    if [ -s "$work/page.err" ]; then
      fail "$what: man -l $page.1 warned:"
      cat "$work/page.err"
    fi
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES; do
      grep -q "^$section" "$work/page.txt" || fail "$what: $page.1 has no $section section"
    done
  done
  # The settings, the line forms and the operator's keys are all in korvash(1).
  if [ -f "$root/share/man/man1/korvash.1.gz" ]; then
    MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$root/share/man/man1/korvash.1.gz" 2>/dev/null >"$work/korvash.txt"
    for word in KORVASH_DRIVES KORVASH_LINE KORVASH_LINE_CHARSET KORVASH_CONSOLE KORVASH_CONSOLE_CHARSET \
                KORVASH_CLOCK_FILE KORVASH_MACHINE KORVASH_FOSSIL KORVASH_REBOOT \
                KORVASH_TRANSCRIPT SHELL DSZLOG telnet-fd: fd: stdio tty: door32: telnet-listen: listen: \
                F1 Shift-F1 F3 Shift-F3 F4 Shift-F4 F5 F9 F10 Shift-F10 Ctrl-F10; do
      grep -q -- "$word" "$work/korvash.txt" || fail "$what: korvash(1) does not mention $word"
    done
    # DIR's listing is the session's own file, not one shared name.
    if grep -q "KORVASH\.TMP" "$work/korvash.txt"; then
      fail "$what: korvash(1) names KORVASH.TMP"
    fi
  fi
  (cd "$source/examples" && find . -type f | sort) >"$work/examples.want"
  if [ -d "$root/share/doc/korvash/examples" ]; then
    (cd "$root/share/doc/korvash/examples" && find . -type f | sort) >"$work/examples.got"
  else
    : >"$work/examples.got"
  fi
  diff -u "$work/examples.want" "$work/examples.got" || fail "$what: the examples differ"
  while read -r example; do
    [ -f "$root/share/doc/korvash/examples/$example" ] || continue
    cmp -s "$source/examples/$example" "$root/share/doc/korvash/examples/$example" ||
      fail "$what: examples/$example is not the source's"
  done <"$work/examples.want"
}

DESTDIR="$work/tree" cmake --install "$build" --prefix /usr --strip >/dev/null
check_tree "$work/tree/usr" "install tree"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack failed"
}
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n 1)
if [ -z "$deb" ]; then
  fail "no .deb was made"
else
  echo "== package $(basename "$deb")"
  [ "$(dpkg-deb -f "$deb" Package)" = korvash ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = 2.13 ] || fail "package version"
  dpkg-deb -c "$deb" >"$work/contents.txt"
  for path in ./usr/bin/korvash ./usr/bin/korvash-hostkit ./usr/bin/korvash-attach \
              ./usr/share/man/man1/korvash.1.gz ./usr/share/man/man1/korvash-hostkit.1.gz \
              ./usr/share/man/man1/korvash-attach.1.gz ./usr/share/doc/korvash/copyright \
              ./usr/share/doc/korvash/examples/systemd/korvash@.socket; do
    grep -q " $path\$" "$work/contents.txt" || fail "package: $path not listed"
  done
  dpkg-deb -x "$deb" "$work/unpacked"
  check_tree "$work/unpacked/usr" "package"
  [ -f "$work/unpacked/usr/share/lintian/overrides/korvash" ] || fail "package: lintian overrides missing"
  # Errors, warnings and the informational tags alike; what is overridden
  # is not reported.
  if ! lintian --info --fail-on error,warning,info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 ||
    grep -E '^[EWI]: ' "$work/lintian.txt"; then
    cat "$work/lintian.txt"
    fail "package: lintian"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install tree and package: ok"
