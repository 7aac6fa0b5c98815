#!/usr/bin/env python3
"""Writes the seed inputs of firmware_build_fuzz into firmware_build_corpus/:
an ini file and small partition files, as "INI####BOOT####USER####ASR####DNN####VOICE####USERFILE"."""
import os

INI = """[TOOLS]
chipid = {chip}
[PACKAGE]
FacterID = 7
productid = 8
HARD_NAME =  Board X
hard_version_A = 1
hard_version_B = 2
hard_version_C = 3
soft_name = App
soft_version_1 = 4
soft_version_2 = 5
soft_version_3 = 6
user_path = user
user_size = {user_size}
user_version = 9
asr_path = asr
command_size = 0
command_version = 10
dnn_path = dnn
module_size = 0
module_version = 11
voice_path = voice
voice_size = 0
voice_version = 12
user_file_path = {user_file}
user_file_size = 0
user_file_version = 13
NV_size = 0x1000
flash_size = 4
"""


def pattern(n, seed):
    return bytes((i * seed + 7) & 0xFF for i in range(n))


def seed(name, chip, user_size="0x2000", user_file="user_file", boot=64):
    ini = INI.format(chip=chip, user_size=user_size, user_file=user_file).encode()
    parts = [ini, pattern(boot, 3), pattern(300, 5), pattern(200, 11), pattern(150, 13), pattern(100, 17), pattern(50, 19)]
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "firmware_build_corpus"), exist_ok=True)
    with open(os.path.join(here, "firmware_build_corpus", name), "wb") as f:
        f.write(b"####".join(parts))


seed("layout_v2", "QZ746X")
seed("layout_v1", "QZ742X", user_size="0")
seed("missing_user_file", "QZ746X", user_file="none")
