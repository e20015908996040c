# bash completion for trellis: commands first, then options, and file names for the
# arguments that are files. Installed as share/bash-completion/completions/trellis.
_trellis() {
  local cur prev command word
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="fmt check get put delete keys length type validate"
  local options="-c --compact --indent -S --sort-keys --ascii --escape -r --raw-output -e --exit-status --string
    -i --in-place -s --slurp --lines --unbuffered -j --jobs --strict --lenient --max-depth --ansi --defs --version
    -h --help --"
  case $prev in
    --defs) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -j|--jobs|--max-depth|--indent) return ;;
  esac
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in -*) ;; *) command=$word; break ;; esac
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _trellis trellis
