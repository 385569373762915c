#!/bin/sh
# make_manpage.sh ZAMTAB VERSION OUTPUT: writes the man page zamtab(1) in
# roff to the file OUTPUT, made from the tool's own help: `ZAMTAB --help` for the
# description, the options and the exit codes, and `ZAMTAB COMMAND --help`
# for each command it lists. The built tool is the one source of the text,
# so the page never says other than --help.
set -eu
zamtab=$1
version=$2
exec >"$3"

# Help text as roff: backslashes escaped, lines that begin with a dot or an
# apostrophe protected.
roff_text() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
}

commands=$("$zamtab" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')

printf '.TH ZAMTAB 1 "" "zamtab %s" "User Commands"\n' "$version"
printf '.SH NAME\nzamtab \\- shows, imports, checks, copies, renames and deletes ZAMTABLE tables\n'
printf '.SH SYNOPSIS\n.B zamtab\n[\\fB\\-\\-help\\fR] [\\fB\\-\\-version\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n'
printf '.SH DESCRIPTION\n.nf\n'
"$zamtab" --help | roff_text
printf '.fi\n.SH COMMANDS\n'
for command in $commands; do
  printf '.SS %s\n.nf\n' "$command"
  "$zamtab" "$command" --help | roff_text
  printf '.fi\n'
done
printf '.SH SEE ALSO\nThe tool'"'"'s guide, docs/tool.md, and the engine'"'"'s, docs/engine.md.\n'
