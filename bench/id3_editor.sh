#!/usr/bin/env bash
# ID3-editor on 500 voice prompts of 4,000 to 20,000 samples, against two
# peers that write the same files over existing ones:
#   cp      `cp` over existing copies: truncates each copy and rewrites it in
#           place (goal: at most 1.2x). A copy interrupted half way stays
#           half written.
#   cp+mv   `cp` into new files, then `mv` of each over its copy: the
#           whole-file replacement the tagger makes of every prompt (a new
#           file written, renamed over the old one, the old one freed), which
#           never leaves a file half written.
# Where the time of a replacement goes: on a file system that discards freed
# blocks at once (ext4 mounted with -o discard, as here), letting go of the
# replaced file waits for the disk; done inside each rename, that wait is paid
# once per prompt in turn (the cp+mv peer pays it so). The tagger holds each
# replaced prompt across its rename and lets go of it on background threads,
# so the waits overlap.
#
# Every run starts from the same state: the prompts as they were before any
# tagging and the copies present, all written back to disk (sync, untimed),
# so that neither side finds its work half done by an earlier run or pays for
# the other's pending writes.
#
# Usage: bench/id3_editor.sh [build dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qzkit=$(cd "$build" && pwd)/bin/qzkit
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_cleanup' EXIT
cd "$work"

count=${PROMPTS:-500}
# Prompts of different lengths (as a product's prompts are), 16 kHz mono,
# encoded with lame.
python3 - "$count" <<'PY'
import math, random, struct, sys, wave
random.seed(15)
for i in range(1, int(sys.argv[1]) + 1):
    n = random.randint(4000, 20000)
    with wave.open("p%d.wav" % i, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(k * (0.02 + i % 7 * 0.01)))) for k in range(n)))
PY
mkdir original prompts copies
for i in $(seq 1 "$count"); do
  lame --quiet -b 64 "p$i.wav" "original/[$i]prompt.mp3" && rm "p$i.wav"
done
cp original/*.mp3 copies/

# Untimed before every run: the prompts back to their untagged state, all
# writes on disk.
cat > reset.sh <<'SH'
#!/bin/sh
rm -rf prompts staging && cp -r original prompts && sync
SH
chmod +x reset.sh
# The whole-file peer: every prompt written anew, then renamed over its copy.
cat > replace.sh <<'SH'
#!/bin/sh
cp -rT prompts staging && mv -f staging/* copies/
SH
chmod +x replace.sh

RUNS=${RUNS:-15}
for _ in $(seq "$BENCH_ROUNDS"); do
  bench_round qzkit ./reset.sh null "$qzkit ie --input-dir prompts"
  bench_round cp ./reset.sh null "cp -rT prompts copies"
  bench_round replace ./reset.sh null "./replace.sh"
done
awk -v q="$(bench_median qzkit)" -v c="$(bench_median cp)" -v r="$(bench_median replace)" -v n="$count" 'BEGIN {
  printf "ID3-editor, %d prompts: median %.1f ms; cp over existing copies: median %.1f ms; ratio %.2fx (goal <= 1.2x)\n", n, q * 1e3, c * 1e3, q / c
  printf "  whole-file replacement (cp to new files, mv over the copies): median %.1f ms; ratio %.2fx\n", r * 1e3, q / r }'
./reset.sh
fq=$(bench_faults $qzkit ie --input-dir prompts)
./reset.sh
echo "page faults: qzkit $fq, cp $(bench_faults cp -rT prompts copies)"
