#!/usr/bin/env bash
# Writes the seed corpus of inspect_fuzz: one small file of every kind that
# qzkit inspect recognises, made by our own qzkit from generated data.
# Usage: fuzz/inspect/make_corpus.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
qzkit=$build/bin/qzkit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$here/inspect_corpus
rm -rf "$out"
mkdir -p "$out"
cd "$work"

python3 - <<'PY'
import os, random, struct
rnd = random.Random(7)
def blob(n): return bytes(rnd.getrandbits(8) for _ in range(n))
open("user.bin", "wb").write(blob(300))
open("asr.bin", "wb").write(blob(200))
for d in ("u", "a", "g/[1]x", "g/[2]y"): os.makedirs(d, exist_ok=True)
open("u/[1]a", "wb").write(blob(20)); open("u/[3]b", "wb").write(blob(7))
open("g/[1]x/[1]p", "wb").write(blob(5)); open("g/[1]x/[2]q", "wb").write(blob(3)); open("g/[2]y/[1]r", "wb").write(blob(4))
info = bytearray(180); info[0:9] = b"ADDEDFILE"; info[12] = 2
info[13:21] = b"FEATURES"; info[21:29] = b"DNN_OUTP"
struct.pack_into("<ii", info, 100, 0, 60); struct.pack_into("<ii", info, 140, 60, 16)
content = blob(20) + b"<prun_table>" + blob(28)
open("a/[1]m", "wb").write(content + blob(16) + bytes(info))
PY
"$qzkit" mf -f v2 --user-code user.bin --asr-file asr.bin --output-path . --firmware-name v2 >/dev/null
"$qzkit" mf -f v1 --user-code user.bin --output-path . --firmware-name v1 >/dev/null
cp v2_2.0.0.bin "$out/image_v2"
cp v1_2.0.0.bin "$out/image_v1"
dd if=v2_2.0.0.bin of="$out/record" bs=1 skip=8192 count=278 status=none
"$qzkit" merge-file user-file -i u >/dev/null && cp u/u.bin "$out/indexed"
"$qzkit" merge-file asr-file -i a >/dev/null && cp a/a.bin "$out/indexed_asr"
"$qzkit" merge-file group -i g >/dev/null && cp g/g.bin "$out/group"
cp "a/[1]m" "$out/asr_model"
cp "$here/../../samples/cmd_info/"*.xls* .
for run in "1:[1]客厅命令词{DEMO}.xls" "3:[2]客厅命令词{DEMO3}.xlsx"; do
  "$qzkit" cmd-info -V "${run%%:*}" -i "${run#*:}" >/dev/null 2>&1
  cp "${run#*:}.bin" "$out/cmd_info_v${run%%:*}"
done
python3 - <<'PY'
import math, struct, wave
w = wave.open("p.wav", "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(i / 5))) for i in range(1200))); w.close()
PY
lame --quiet -b 32 p.wav "[1]p.mp3" && "$qzkit" ID3-editor -i "[1]p.mp3" && cp "[1]p.mp3" "$out/prompt"
ls -l "$out"
