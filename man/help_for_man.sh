#!/usr/bin/env bash
# Stands for PROGRAM when help2man runs it: PROGRAM's own --version, and its --help laid out as
# help2man reads it, none of its text added or dropped:
#   - the usage line first, as "Usage:", with its indented continuation lines joined to it,
#     or, where they name the program again, as further forms ("or:");
#   - then the paragraphs of description, each indented line a paragraph of its own;
#   - then the option lines (those indented and starting with "-", with their indented
#     continuations) after an "Options:" line, which makes them the OPTIONS section (an
#     "Options:" heading of --help itself moves there with them);
#   - then, from a line that starts with "Exit status:" to the end, the EXIT STATUS section.
# So the manual pages follow --help whatever options it lists.
#   man/help_for_man.sh PROGRAM --help|--version
set -euo pipefail
program=${1:?usage: help_for_man.sh PROGRAM --help|--version}
case ${2:-} in
  --version) exec "$program" --version ;;
  --help) ;;
  *)
    echo "usage: help_for_man.sh PROGRAM --help|--version" >&2
    exit 2
    ;;
esac
help=$("$program" --help)
awk '
  function end_paragraph() { if (desc != "" && desc !~ /\n\n$/) desc = desc "\n" }
  NR == 1 {
    if (tolower(substr($0, 1, 7)) != "usage: ") {
      print "help_for_man: --help does not begin with a usage line" > "/dev/stderr"
      bad = 1
      exit 3
    }
    usage = "Usage: " substr($0, 8); part = "usage"
    name = substr($0, 8); sub(/ .*/, "", name)
    next
  }
  # A usage line that names the program again is another form of the command line.
  part == "usage" && /^ +[^ ]/ {
    line = $0; sub(/^ +/, "", line)
    if (line == name || index(line, name " ") == 1) usage = usage "\n  or: " line
    else usage = usage " " line
    next
  }
  part == "exit" { exit_text = exit_text $0 "\n"; next }
  /^Exit status: / {
    part = "exit"; line = $0; sub(/^Exit status: +/, "", line); exit_text = line "\n"; next
  }
  # The options get a heading of their own below.
  /^Options: *$/ { next }
  match($0, /^ +-/) && RLENGTH <= 11 { part = "option"; options = options $0 "\n"; next }
  part == "option" && /^ +[^ ]/ { options = options $0 "\n"; next }
  /^$/ { end_paragraph(); part = "desc"; next }
  # An indented line of the description is a line of its own, as --help shows it.
  /^ +[^ ]/ { part = "desc"; desc = desc $0 "\n\n"; next }
  { part = "desc"; desc = desc $0 "\n" }
  END {
    if (bad) exit 3
    printf "%s\n\n%s", usage, desc
    if (desc !~ /\n\n$/) printf "\n"
    if (options != "") printf "Options:\n%s\n", options
    if (exit_text != "") printf "*Exit status*\n%s", exit_text
  }
' <<<"$help"
