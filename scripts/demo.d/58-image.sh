# Write whole images: a blank simulated device gets a layout-v2 image (every
# partition and its table), then one voice prompt changes, the image is built
# again, qzflash plans it against the device and writes it: only `voice` and
# the table go over the line. Last, qzkit diff compares the saved flash with
# the new image: the same, entry by entry (the flash beyond the image, the NV
# area included, is the device's own).
set -euo pipefail
if [ ! -d voice ] || ! "$QZKIT" merge-file user-file -v >/dev/null 2>&1; then
  echo "no voice prompts from the voice step; nothing to rebuild"
  exit 0
fi
part() {  # part NAME: the merged file of an earlier step, else the sample
  if [ -f "$DEMO/partitions/$1" ]; then echo "$DEMO/partitions/$1"; else echo "$SAMPLES/firmware/$1"; fi
}
build_image() {  # build_image VERSION VOICE: Image_VERSION.bin, the voice partition with room to grow
  "$QZKIT" make-firmware -f v2 --firmware-name Image --firmware-version "$1" \
    --user-code "$SAMPLES/firmware/user_code.bin" --user-code-size 0x10000 \
    --asr-file "$(part asr.bin)" --nn-file "$(part dnn.bin)" \
    --voice-file "$2" --voice-size 0x20000 --user-file "$(part user_file.bin)" > /dev/null
  echo "built Image_$1.bin ($(stat -c %s "Image_$1.bin") bytes)"
}
# flash FLASH SAVE ARGS...: qzflash ARGS against a simulated device started
# from FLASH (saved to SAVE); shows the plan and what was written or skipped.
flash() {
  local start=$1 save=$2
  shift 2
  rm -f qz-tty
  "$QZDEVICE" --flash "$start" --save "$save" --link "$PWD/qz-tty" --exit-after-reset --time-limit 60 \
    > /dev/null 2> qzdevice-image.log &
  local device=$!
  for _ in $(seq 100); do [ -e qz-tty ] && break; sleep 0.05; done
  echo "qzflash -q $* \$PWD/qz-tty"
  local status=0
  timeout 60 "$QZFLASH" -q "$@" "$PWD/qz-tty" > qzflash-image.out || status=$?
  wait "$device" 2>/dev/null || true
  tr -d '\r' < qzflash-image.out | grep -E '^>>> INFO: (plan|write|.* skipped)' | sed 's/^>>> INFO: //'
  echo "qzflash exit status: $status"
  [ "$status" -eq 0 ]
}

cp voice/voice.bin voice-before.bin
build_image 4.5.6 voice-before.bin
head -c 8388608 /dev/zero | tr '\0' '\377' > blank-device.bin
echo
echo "A blank device gets the whole image, bootloader included:"
flash blank-device.bin image-device.bin --image Image_4.5.6.bin --with-bootloader
cmp -n "$(stat -c %s Image_4.5.6.bin)" Image_4.5.6.bin image-device.bin
echo "the device's flash is the image, byte for byte"

echo
echo "One prompt changes: [2]light_on at 660 Hz instead of 440 Hz, tagged and packed again."
rm -rf voice-changed
cp -r voice voice-changed
rm -f voice-changed/*.bin
python3 - "voice-changed/light_on.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin(i * 2 * math.pi * 660 / 16000)))
                           for i in range(12345)))
PY
lame --quiet -b 64 voice-changed/light_on.wav "voice-changed/[2]light_on.mp3"
rm voice-changed/light_on.wav
"$QZKIT" ID3-editor --input-dir voice-changed > /dev/null
"$QZKIT" merge-file user-file -i voice-changed > /dev/null
build_image 4.5.7 voice-changed/voice-changed.bin  # merge-file names it after the folder

echo
echo "The plan: nothing written."
flash image-device.bin planned-device.bin --image Image_4.5.7.bin --plan
echo
flash image-device.bin image-device-after.bin --image Image_4.5.7.bin

echo
echo "qzkit diff Image_4.5.7.bin image-device-after.bin"
status=0
"$QZKIT" diff Image_4.5.7.bin image-device-after.bin || status=$?
echo "qzkit diff exit status: $status"
[ "$status" -eq 0 ]
