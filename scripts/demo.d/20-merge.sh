# Merge the sample numbered files into the partition files that the firmware
# step builds its image from: ASR models (cut before their DNN_OUTP block),
# DNN models (each followed by the smallest DNN_OUTP block of the ASR models),
# a user-file directory, and a group tree.
set -euo pipefail
# The merges write into the directories they read, so work on copies.
rm -rf merge partitions
mkdir -p merge partitions
cp -r "$SAMPLES/merge/asr" "$SAMPLES/merge/dnn" "$SAMPLES/merge/user_file" "$SAMPLES/merge/group" merge/

run() { echo "qzkit $*"; "$QZKIT" "$@"; }
run merge-file asr-file -i merge/asr
run merge-file nn-file -i merge/dnn -a merge/asr
run merge-file user-file -i merge/user_file
run merge-file group -i merge/group

cp merge/asr/asr.bin partitions/asr.bin
cp merge/dnn/dnn.bin partitions/dnn.bin
cp merge/user_file/user_file.bin partitions/user_file.bin
cp merge/group/group.bin partitions/group.bin
ls -l partitions
