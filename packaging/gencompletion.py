#!/usr/bin/env python3
"""Writes the bash or zsh completion of one program from its command tree
(the programs' own --help, read by helptree.py). Both shells get the same
tables (subcommands, options, what each value is) and walk the command line
the same way; only the shell's own words differ.

Usage: gencompletion.py TREE.json PROGRAM OUTPUT [bash|zsh]   (default: bash)

What a value or a positional argument completes to is not in the help
texts; the table VALUES below says it, per command and option. Every entry
must name an option or positional the program has (checked here, so a
renamed option breaks the build instead of the completion). Options not in
the table complete by their value name (BY_VALUE_NAME), else file names.

Kinds: "none" (nothing), "dir", "file" (any file), "ext:bin ini" (files with
these extensions, and directories), "port" (serial ports), "choice:a b".
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helptree  # noqa: E402

FIRMWARE_OPTIONS = {
    "--user-code": "ext:bin", "--asr-file": "ext:bin", "--nn-file": "ext:bin",
    "--voice-file": "ext:bin", "--user-file": "ext:bin", "--boot-file": "ext:bin",
    "--ini-file": "ext:ini", "--output-path": "dir", "--format": "choice:v1 v2",
    "--factory-id": "none", "--brand-id": "none", "--board-name": "none",
    "--hardware-version": "none", "--firmware-name": "none", "--firmware-version": "none",
    "--user-code-version": "none", "--user-code-size": "none", "--asr-version": "none",
    "--asr-size": "none", "--nn-version": "none", "--nn-size": "none",
    "--voice-version": "none", "--voice-size": "none", "--user-file-version": "none",
    "--user-file-size": "none", "--nvdata-size": "none", "--rom-size": "none",
    "--chip-name": "choice:QZ742X QZ746X QZ758X QZ758XV5 QZ758XV7",
}
MERGE_OPTIONS = {"--input-dir": "dir", "--asr-dir": "dir", "--output-name": "dir"}

# command path -> {option or "#<n>" (the n-th positional, from 1): kind}
VALUES = {
    "qzkit make-firmware": FIRMWARE_OPTIONS,
    "qzkit get-partition-table": {**FIRMWARE_OPTIONS, "#1": "ext:bin"},
    "qzkit cmd-info": {"#1": "ext:xls xlsx", "--input": "ext:xls xlsx", "--asr-dir": "dir",
                       "--format-version": "choice:1 2 3", "--output-name": "file"},
    "qzkit ID3-editor": {"--input": "ext:mp3", "--input-dir": "dir"},
    "qzkit bin-process c-array": {"--input": "ext:bin", "--column-number": "none", "--type": "none",
                                  "--output-name": "ext:c"},
    "qzkit bin-process hex": {"--input": "ext:bin", "--output": "file"},
    "qzkit merge-file nn-file": MERGE_OPTIONS,
    "qzkit merge-file asr-file": {k: v for k, v in MERGE_OPTIONS.items() if k != "--asr-dir"},
    "qzkit merge-file user-file": {k: v for k, v in MERGE_OPTIONS.items() if k != "--asr-dir"},
    "qzkit merge-file group": {k: v for k, v in MERGE_OPTIONS.items() if k != "--asr-dir"},
    "qzkit inspect": {"#1": "file", "--svg": "ext:svg"},
    "qzkit diff": {"#1": "file", "#2": "file"},
    "qzflash": {"#1": "ext:bin", "#2": "port", "--agent": "ext:bin", "--image": "ext:bin",
                "--partition": "none", "--partition-version": "none"},
    "qzdevice": {"--flash": "ext:bin", "--save": "ext:bin", "--link": "file", "--port": "port",
                 "--time-limit": "none", "--silence-after-request": "none", "--silence-count": "none",
                 "--ignore": "none", "--agent-ignore": "none", "--vanish-after": "none", "--lose-reply": "none", "--babble-after": "none", "--max-baud": "none"},
}
# Options not in VALUES: what their value name in --help says.
BY_VALUE_NAME = {"DIR": "dir", "PORT": "port", "P": "port", "INT": "none", "UINT": "none", "FLOAT": "none",
                 "N": "none", "NUMBER": "none", "SECONDS": "none", "NAME": "none"}

# Positional arguments of programs whose help has no "Positionals" section.
POSITIONALS = {"qzflash": 2}


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def kinds_for(node):
    """{option name or #n: kind} for one command, checked against its options."""
    path = " ".join(node["path"])
    table = VALUES.get(path, {})
    long_of = {}
    for option in node["options"]:
        for name in option["names"]:
            long_of[name] = option
    npos = len(node["positionals"]) or POSITIONALS.get(path, 0)
    for key in table:
        if key.startswith("#"):
            if int(key[1:]) > npos:
                raise SystemExit(f"gencompletion: '{path}' has no positional {key[1:]}")
        elif key not in long_of:
            raise SystemExit(f"gencompletion: '{path}' has no option {key}")
    kinds = {}
    for option in node["options"]:
        if not option["value"]:
            continue
        kind = next((table[n] for n in option["names"] if n in table), None)
        if kind is None:
            kind = "choice:" + " ".join(option["choices"]) if option["choices"] else \
                BY_VALUE_NAME.get(option["value"].split(",")[0].rstrip("0123456789"), "file")
        for name in option["names"]:
            kinds[name] = kind
    for i in range(1, npos + 1):
        kinds[f"#{i}"] = table.get(f"#{i}", "file")
    return kinds


def tables(tree):
    """The completion's three tables, as lists of (key, value):
    subcommands ("<command path>|<name>" -> the primary name, "<command path>|"
    -> every name and alias at that level), options ("<command path>" -> its
    options) and values ("<command path>|<option>" or "|#<n>" -> the kind)."""
    subs, opts, values = [], [], []
    for node in helptree.walk(tree):
        key = " ".join(node["path"])
        names = []
        for sub in node["subcommands"]:
            for name in sub["names"]:
                subs.append((key + "|" + name, sub["names"][0]))
                names.append(name)
        subs.append((key + "|", " ".join(names)))
        opts.append((key, " ".join(n for o in node["options"] for n in o["names"])))
        values += [(key + "|" + name, kind) for name, kind in kinds_for(node).items()]
    return subs, opts, values


def lists_ports(tree):
    return any("--list-ports" in o["names"] for o in tree["options"])


def generate_bash(tree, program):
    fn = "_qz_" + program.replace("-", "_")
    subs, opts, values = ([f"  [{shell_quote(k)}]={shell_quote(v)}" for k, v in table] for table in tables(tree))
    ports = f"{program} --list-ports 2>/dev/null | awk '$1 ~ /^(\\/|COM)/ {{print $1}}'" if lists_ports(tree) \
        else "compgen -G '/dev/tty[A-Z]*'"
    return f"""# bash completion for {program}                       -*- shell-script -*-
# Generated from the options that `{program} --help` lists at every level of
# its subcommands. Do not edit; see packaging/gencompletion.py.

# "<command path>|<name>" -> the subcommand's primary name;
# "<command path>|" -> every subcommand name and alias at that level.
declare -gA {fn}_subs=(
{chr(10).join(subs)}
)
# "<command path>" -> its options.
declare -gA {fn}_opts=(
{chr(10).join(opts)}
)
# "<command path>|<option>" or "<command path>|#<n>" -> what the value is.
declare -gA {fn}_values=(
{chr(10).join(values)}
)

{fn}_ports() {{
  {ports}
}}

{fn}() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}}
  local path={program} npos=0 i word expect=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${{COMP_WORDS[i]}}
    if [[ -n $expect ]]; then expect=""; continue; fi
    if [[ $word == -* ]]; then
      [[ $word != *=* && -n ${{{fn}_values[$path|$word]+x}} ]] && expect=1
      continue
    fi
    if [[ $npos -eq 0 && -n ${{{fn}_subs[$path|$word]+x}} ]]; then
      path="$path ${{{fn}_subs[$path|$word]}}"
    else
      npos=$((npos + 1))
    fi
  done
  local kind=""
  if [[ -n $expect ]]; then
    kind=${{{fn}_values[$path|${{COMP_WORDS[COMP_CWORD - 1]}}]}}
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${{{fn}_opts[$path]}}" -- "$cur"))
    return
  else
    kind=${{{fn}_values[$path|#$((npos + 1))]}}
    if [[ $npos -eq 0 ]]; then
      COMPREPLY=($(compgen -W "${{{fn}_subs[$path|]}}" -- "$cur"))
    fi
  fi
  _qz_complete_value "$kind" "$cur" {fn}_ports
}}

# Adds to COMPREPLY the candidates of one kind of value.
_qz_complete_value() {{
  local kind=$1 cur=$2 ports=$3 ext exts IFS=$'\n'
  case $kind in
    none|"") ;;
    dir)
      compopt -o filenames 2>/dev/null
      COMPREPLY+=($(compgen -d -- "$cur")) ;;
    file)
      compopt -o filenames 2>/dev/null
      COMPREPLY+=($(compgen -f -- "$cur")) ;;
    ext:*)
      compopt -o filenames 2>/dev/null
      COMPREPLY+=($(compgen -d -- "$cur"))
      IFS=' ' read -ra exts <<<"${{kind#ext:}}"
      for ext in "${{exts[@]}}"; do
        COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
      done ;;
    port)
      COMPREPLY+=($(compgen -W "$($ports)" -- "$cur")) ;;
    choice:*)
      COMPREPLY+=($(IFS=' '; compgen -W "${{kind#choice:}}" -- "$cur")) ;;
  esac
}}

complete -F {fn} {program}
"""


def generate_zsh(tree, program):
    """A function file for zsh's completion system (fpath, autoloaded as _<program>)."""
    fn = "_qz_" + program.replace("-", "_")
    subs, opts, values = ([f"  {shell_quote(k)} {shell_quote(v)}" for k, v in table] for table in tables(tree))
    ports = f"{program} --list-ports 2>/dev/null | awk '$1 ~ /^(\\/|COM)/ {{print $1}}'" if lists_ports(tree) \
        else "print -l /dev/tty[A-Z]*(N)"
    return f"""#compdef {program}
# zsh completion for {program}
# Generated from the options that `{program} --help` lists at every level of
# its subcommands. Do not edit; see packaging/gencompletion.py.

# "<command path>|<name>" -> the subcommand's primary name;
# "<command path>|" -> every subcommand name and alias at that level.
typeset -gA {fn}_subs
{fn}_subs=(
{chr(10).join(subs)}
)
# "<command path>" -> its options.
typeset -gA {fn}_opts
{fn}_opts=(
{chr(10).join(opts)}
)
# "<command path>|<option>" or "<command path>|#<n>" -> what the value is.
typeset -gA {fn}_values
{fn}_values=(
{chr(10).join(values)}
)

{fn}_ports() {{
  {ports}
}}

{fn}() {{
  local cur=${{words[CURRENT]}} cmd={program} word expect= kind= key
  local -i npos=0 i
  # (The command path is "cmd": zsh ties "path" to PATH.)
  for (( i = 2; i < CURRENT; i++ )); do
    word=${{words[i]}}
    if [[ -n $expect ]]; then expect=; continue; fi
    if [[ $word == -* ]]; then
      key="$cmd|$word"
      [[ $word != *=* ]] && (( ${{+{fn}_values[$key]}} )) && expect=1
      continue
    fi
    key="$cmd|$word"
    if (( npos == 0 && ${{+{fn}_subs[$key]}} )); then
      cmd="$cmd ${{{fn}_subs[$key]}}"
    else
      npos+=1
    fi
  done
  if [[ -n $expect ]]; then
    key="$cmd|${{words[CURRENT - 1]}}"
    kind=${{{fn}_values[$key]}}
  elif [[ $cur == -* ]]; then
    compadd -- ${{=${{{fn}_opts[$cmd]}}}}
    return
  else
    key="$cmd|#$(( npos + 1 ))"
    kind=${{{fn}_values[$key]}}
    if (( npos == 0 )); then
      key="$cmd|"
      compadd -- ${{=${{{fn}_subs[$key]}}}}
    fi
  fi
  case $kind in
    (dir) _directories ;;
    (file) _files ;;
    # _files reads a pattern's last "(...)" as glob qualifiers: one
    # extension is "*.bin", several are "*.(xls|xlsx)".
    (ext:*\ *) key=${{kind#ext:}}; _files -g "*.(${{key// /|}})" ;;
    (ext:*) _files -g "*.${{kind#ext:}}" ;;
    (port) compadd -- $({fn}_ports) ;;
    (choice:*) compadd -- ${{=kind#choice:}} ;;
  esac
}}

{fn} "$@"
"""


def main(argv):
    if len(argv) not in (4, 5) or argv[4:] not in ([], ["bash"], ["zsh"]):
        raise SystemExit("usage: gencompletion.py TREE.json PROGRAM OUTPUT [bash|zsh]")
    tree_file, program, output = argv[1:4]
    with open(tree_file, encoding="utf-8") as f:
        trees = json.load(f)
    generate = generate_zsh if argv[4:] == ["zsh"] else generate_bash
    text = generate(trees[program], program)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main(sys.argv)
