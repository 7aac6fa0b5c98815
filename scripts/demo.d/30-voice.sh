# Make a few voice prompts with lame from generated tones, named as the tagger
# selects them ("[n]name.mp3"), tag them with ID3-editor and show each tag:
# total file length and exact sample count. Then pack the tagged prompts into
# the voice partition for the firmware step.
set -euo pipefail
rm -rf voice
mkdir -p voice partitions

# name:sample rate:samples
prompts=("[1]welcome:16000:24000" "[2]light_on:16000:12345" "[3]light_off:22050:17001")
for p in "${prompts[@]}"; do
  IFS=: read -r name rate samples <<<"$p"
  python3 - "voice/$name.wav" "$rate" "$samples" <<'PY'
import math, struct, sys, wave
path, rate, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with wave.open(path, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * 440 / rate)))
                           for i in range(samples)))
PY
  lame --quiet -b 64 "voice/$name.wav" "voice/$name.mp3"
  rm "voice/$name.wav"
  echo "made voice/$name.mp3 from $samples samples at $rate Hz: $(stat -c %s "voice/$name.mp3") bytes"
done

# With a DEBUG.log in the working directory the tagger logs what it does.
echo
echo "qzkit ID3-editor --input-dir voice"
: > DEBUG.log
"$QZKIT" ID3-editor --input-dir voice
cat DEBUG.log
rm DEBUG.log

echo
for f in voice/*.mp3; do
  read -r total samples < <(od -An -tu4 -j22 -N8 "$f")
  echo "$f: $(stat -c %s "$f") bytes, tag total $total, samples $samples"
  xxd -l 30 "$f"
done

if "$QZKIT" merge-file user-file -v >/dev/null 2>&1; then
  echo
  echo "qzkit merge-file user-file -i voice"
  "$QZKIT" merge-file user-file -i voice
  cp voice/voice.bin partitions/voice.bin
  ls -l partitions/voice.bin
fi
