#!/usr/bin/env bash
# ID3-editor on 1000 prompts, side by side with `cp` of the same files
# (goal: at most 3x the time of cp).
# Usage: bench/id3_editor.sh [path/to/qzkit]   (default: build/bin/qzkit)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qzkit=$(realpath "${1:-$root/build/bin/qzkit}")
[ -x "$qzkit" ] || { echo "no qzkit at $qzkit" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One prompt of two seconds at 16 kHz, encoded with lame, copied 1000 times.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.05))) for i in range(32000)))
PY
lame --quiet -b 64 "$work/tone.wav" "$work/tone.mp3"
mkdir "$work/prompts" "$work/copies"
for i in $(seq 1 1000); do cp "$work/tone.mp3" "$work/prompts/[$i]prompt.mp3"; done
# The tagger replaces 1000 existing files; so does the peer: cp over copies
# that are already there.
cp "$work"/prompts/*.mp3 "$work/copies/"

best() {
  local best_time=""
  for _ in 1 2 3; do
    local start end
    sync
    start=$(date +%s.%N)
    "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    best_time=$(awk -v a="$start" -v b="$end" -v best="$best_time" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best_time"
}

cd "$work"
ours=$(best "$qzkit" ie --input-dir prompts)
peer=$(best sh -c 'cp prompts/*.mp3 copies/')
awk -v ours="$ours" -v peer="$peer" 'BEGIN {
  printf "ID3-editor 1000 prompts: qzkit %.3f s, cp %.3f s: %.2fx cp (goal <= 3x)\n", ours, peer, ours / peer }'
