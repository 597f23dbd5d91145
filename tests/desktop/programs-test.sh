#!/usr/bin/env bash
# --help and --version of each program answer at once without a display and
# without touching the user's folders; each program's manual page renders
# without warnings and documents every option its --help lists.
set -uo pipefail
bin=$1 man_dir=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# No display and private, empty user folders: a program that opened a window
# or wrote a file would show here.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" timeout 20 "$@"
}

for program in lumivo lumivo-render lumivo-prepare FlashGate; do
  out=$(run "$bin/$program" --version 2>"$work/err")
  status=$?
  [ $status -eq 0 ] || fail "$program --version exits with $status: $(cat "$work/err")"
  [ "$out" = "$program $version" ] || fail "$program --version says '$out', not '$program $version'"
  [ -s "$work/err" ] && fail "$program --version writes to standard error: $(cat "$work/err")"

  for flag in --help -h; do
    run "$bin/$program" $flag >"$work/help" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || fail "$program $flag exits with $status: $(cat "$work/err")"
    grep -q "^usage: $program" <<<"$(head -n1 "$work/help")" || fail "$program $flag: no usage line"
    grep -q -- '--version' "$work/help" || fail "$program $flag does not mention --version"
  done

  page="$man_dir/$program.1"
  if [ ! -s "$page" ]; then
    fail "no manual page $page"
    continue
  fi
  # man-db's own check: groff warnings (bad macros, lines it cannot set).
  rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$work/err")
  [ -s "$work/err" ] && fail "$program(1) renders with warnings: $(cat "$work/err")"
  # Here-strings, not pipes: grep -q leaves early, and pipefail would count
  # the writer's broken pipe as a failure.
  grep -q "^NAME" <<<"$rendered" || fail "$program(1) has no NAME section"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$work/help" | sort -u) \
                $(grep -oE -- '(^|[ ,])-[a-z]+\b' "$work/help" | tr -d ' ,' | sort -u); do
    grep -q -- "$option" <<<"$rendered" || fail "$program(1) does not document $option"
  done
done

# Nothing was written anywhere (FlashGate's record included).
left=$(find "$work/home" "$work/config" "$work/data" "$work/cache" 2>/dev/null)
[ -z "$left" ] || fail "files written: $left"

[ $failures -eq 0 ] && echo "every program answers --help and --version; manual pages agree"
exit $((failures > 0))
