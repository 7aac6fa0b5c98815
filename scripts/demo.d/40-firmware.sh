# Build a layout-v2 firmware image from the partition files of the earlier
# steps (the sample files stand in for any that are missing), then print
# its partition table.
set -euo pipefail
part() {  # part NAME: the merged file of an earlier step, else the sample
  if [ -f "$DEMO/partitions/$1" ]; then echo "$DEMO/partitions/$1"; else echo "$SAMPLES/firmware/$1"; fi
}
args=(-f v2 --firmware-name Firmware --firmware-version 4.5.6
      --user-code "$SAMPLES/firmware/user_code.bin" --user-code-size 0x10000
      --asr-file "$(part asr.bin)" --nn-file "$(part dnn.bin)"
      --voice-file "$(part voice.bin)" --user-file "$(part user_file.bin)")
echo "qzkit make-firmware ${args[*]}"
"$QZKIT" make-firmware "${args[@]}"
# get-partition-table reads Firmware_V456.bin when no image is named.
mv Firmware_4.5.6.bin Firmware_V456.bin
ls -l Firmware_V456.bin
"$QZKIT" get-partition-table
