#!/usr/bin/env python3
"""Writes the bash completion of one program from its command tree (the
programs' own --help, read by helptree.py).

Usage: gencompletion.py TREE.json PROGRAM OUTPUT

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
    "qzflash": {"#1": "ext:bin", "#2": "port", "--agent": "ext:bin"},
    "qzdevice": {"--flash": "ext:bin", "--save": "ext:bin", "--link": "file", "--port": "port",
                 "--time-limit": "none", "--silence-after-request": "none", "--silence-count": "none",
                 "--ignore": "none", "--agent-ignore": "none", "--vanish-after": "none"},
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


def generate(tree, program):
    fn = "_qz_" + program.replace("-", "_")
    subs, opts, values, positional = [], [], [], []
    for node in helptree.walk(tree):
        key = " ".join(node["path"])
        names = []
        for sub in node["subcommands"]:
            for name in sub["names"]:
                subs.append(f"  [{shell_quote(key + '|' + name)}]={shell_quote(sub['names'][0])}")
                names.append(name)
        subs.append(f"  [{shell_quote(key + '|')}]={shell_quote(' '.join(names))}")
        all_options = [n for o in node["options"] for n in o["names"]]
        opts.append(f"  [{shell_quote(key)}]={shell_quote(' '.join(all_options))}")
        for name, kind in kinds_for(node).items():
            values.append(f"  [{shell_quote(key + '|' + name)}]={shell_quote(kind)}")
    lists_ports = any("--list-ports" in o["names"] for o in tree["options"])
    ports = f"{program} --list-ports 2>/dev/null | awk '$1 ~ /^(\\/|COM)/ {{print $1}}'" if lists_ports \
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


def main(argv):
    if len(argv) != 4:
        raise SystemExit("usage: gencompletion.py TREE.json PROGRAM OUTPUT")
    tree_file, program, output = argv[1:]
    with open(tree_file, encoding="utf-8") as f:
        trees = json.load(f)
    text = generate(trees[program], program)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main(sys.argv)
