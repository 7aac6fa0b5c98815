#!/usr/bin/env bash
# Peak memory (maximum resident set, from /usr/bin/time -v) of every qzkit
# subcommand on inputs of benchmark size, against the limit of 64 MiB plus the
# largest input file. Prints one line per command and exits 1 if any is over.
# Usage: bench/memory.sh [build dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mib=1048576
head -c $((1 * mib)) /dev/urandom > user.bin
head -c $((2 * mib)) /dev/urandom > asr.bin
head -c $((2 * mib)) /dev/urandom > nn.bin
head -c $((2 * mib + 512 * 1024)) /dev/urandom > voice.bin
head -c $((512 * 1024 - 16384)) /dev/urandom > file.bin
head -c $((64 * mib)) /dev/urandom > big.bin
mkdir merge-in merge-out prompts
for i in $(seq 1 200); do head -c $((160 * 1024)) /dev/urandom > "merge-in/[$i]file.dat"; done
python3 - <<'PY'
import math, struct, wave
with wave.open("tone.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(k * 0.03))) for k in range(20000)))
PY
lame --quiet -b 64 tone.wav tone.mp3
for i in $(seq 1 200); do cp tone.mp3 "prompts/[$i]prompt.mp3"; done
/usr/bin/python3 "$root/bench/bench_workbook.py"

status=0
# check <largest input> <command...>
check() {
  local largest=$1; shift
  local kib limit faults
  /usr/bin/time -v -o time.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
  faults=$(awk -F': ' '/(Minor|Major) .*page faults/ { n += $2 } END { print n }' time.txt)
  limit=$(( (64 * mib + largest) / 1024 ))
  local label="$*"; label=${label/#$qzkit/qzkit}
  awk -v k="$kib" -v l="$limit" -v c="$label" -v f="$faults" 'BEGIN {
    printf "%-52s peak %7.1f MiB, limit %7.1f MiB: %s; %d page faults\n", substr(c, 1, 52), k / 1024, l / 1024, (k <= l ? "within" : "OVER"), f }'
  [ "$kib" -le "$limit" ] || status=1
}
size() { stat -c %s "$1"; }

check "$(size voice.bin)" "$qzkit" mf -f v2 --rom-size 0x1000000 --user-code user.bin --asr-file asr.bin \
  --nn-file nn.bin --voice-file voice.bin --user-file file.bin --output-path .
check "$(size Firmware_2.0.0.bin)" "$qzkit" gpt Firmware_2.0.0.bin
check $((160 * 1024)) "$qzkit" merge-file user-file -i merge-in -o merge-out
check $((160 * 1024)) "$qzkit" merge-file nn-file -i merge-in -o merge-out
check "$(size '[1]bench.xls')" "$qzkit" cmd-info -V 1 -i "[1]bench.xls"
check "$(size tone.mp3)" "$qzkit" ie --input-dir prompts
check "$(size big.bin)" "$qzkit" bp b2c -i big.bin -o big.c
check "$(size big.bin)" "$qzkit" bp hex -i big.bin -o big.hex
exit "$status"
