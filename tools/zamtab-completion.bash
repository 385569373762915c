# zamtab-completion.bash: bash completion for zamtab. Commands, options
# and the values of --format and --progress are read from the tool's own
# --help, so they are never out of date; TABLE arguments complete to
# tables (NAME.db shown as NAME) and folders, other files to file names.
# Installed as share/bash-completion/completions/zamtab; source it by hand
# where bash-completion is not installed.

# The commands zamtab lists in its help.
_zamtab_commands() {
  zamtab --help 2>/dev/null | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'
}

# The options of command $1 (all long and short forms).
_zamtab_options() {
  zamtab "$1" --help 2>/dev/null | grep -o -- '\(^\| \|,\)--\?[a-zA-Z][a-zA-Z-]*' | tr -d ' ,'
}

# The values option $2 of command $1 takes, from its "{a,b,c}" in the help.
_zamtab_values() {
  zamtab "$1" --help 2>/dev/null | grep -- "$2 " | sed -n 's/.*{\([^}]*\)}.*/\1/p' | tr ',' ' '
}

# Tables and folders starting with $1.
_zamtab_tables() {
  local path
  for path in $(compgen -f -- "$1"); do
    if [[ -d $path ]]; then
      printf '%s/\n' "$path"
    elif [[ $path == *.db ]]; then
      printf '%s\n' "${path%.db}"
    fi
  done
}

_zamtab() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command=${COMP_WORDS[1]:-}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_zamtab_commands) --help --version" -- "$cur")
    return
  fi
  case $prev in
    --format | --progress)
      mapfile -t COMPREPLY < <(compgen -W "$(_zamtab_values "$command" "$prev")" -- "$cur")
      return
      ;;
    -o | --output | --create | --key | --from | --count)
      [[ $prev == -o || $prev == --output ]] && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_zamtab_options "$command")" -- "$cur")
  elif [[ $command == import && $COMP_CWORD -ge 3 ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(_zamtab_tables "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
  fi
}

complete -F _zamtab zamtab
