/*
 * Holds console texts as compile-time C strings, many of them printf formats. Such a format is a
 * contract with the code that fills it: number, order and type of its conversions must match the
 * arguments passed, and a change here has to be made there too. The constants are inline, so that
 * several source files can include them without clashing definitions. Most lines open with their
 * own line break and leave the cursor at their end, so the next message has to bring its own.
 */
#pragma once
// Every text qzflash prints, in one place. Console lines start with "\r\n";
// progress lines start with "\r" alone so that they overwrite each other.

namespace qz::flash {

// Partition transfer
inline constexpr const char* MSG_REFRESH_FLASH = "\r\nRefresh Flash addr: 0x%x; Erase size: 0x%x \r\n";
// Takes the address alone, where the flash text above also takes an erase size.
inline constexpr const char* MSG_REFRESH_SRAM = "\r\nRefresh Sram addr: 0x%x; No need to erase";
// This line and the three verify and update texts after it work the other way round from most:
// they begin where the cursor stands and end the line themselves.
inline constexpr const char* MSG_VERIFY_CRC = "verify crc16: %d \n";
inline constexpr const char* MSG_START_VERIFY = "start verify partition: 0x%x, 0x%x\n";
inline constexpr const char* MSG_VERIFY_OK = "verify partition 0x%x ok\n";
inline constexpr const char* MSG_UPDATE_OK = "update partition 0x%x ok\n";
// The progress arrives as finished text, unlike the write progress below, which takes a number.
inline constexpr const char* MSG_ERASE_PROGRESS = "\rErase progress: %s";
// "%%" prints a single percent sign, so 100.0 shows as "100.00 %". A "\r" only moves the cursor
// back, so a text shorter than the one it overwrites leaves the old tail visible.
inline constexpr const char* MSG_WRITE_DONE_PROGRESS = "\rstart write data, progress: %.2f %%";
// Opens with "\n" to get off the progress line, which has no line end of its own.
inline constexpr const char* MSG_WRITE_DONE = "\nwrite partition done\n";
inline constexpr const char* MSG_RESEND = "\r\n resend last package";
// Begins a fresh line for the "\r" texts to overwrite. It takes an int, while those take a double;
// mixing them up is undefined behaviour in printf.
inline constexpr const char* MSG_WRITE_START = "\r\nstart write data, progress: %d";
// 12.5 shows as "12.50%".
inline constexpr const char* MSG_WRITE_PROGRESS = "\rstart write data, progress: %.2f%%";

// Upgrade procedure
inline constexpr const char* MSG_PORT_OPEN_FAILED = "\r\n>>> ERROR: serial port open failed, name: %s !\r\n";
inline constexpr const char* MSG_CODE_FILE = "\r\n>>> INFO: Code File open success, size: %d ";
// The checksum is shown in decimal: 0xFFFF appears as 65535.
inline constexpr const char* MSG_CODE_CRC = "\r\n>>> INFO: code file crc16 %d";
// Ends its line, unlike its neighbours, so a message that follows with "\r\n" leaves an empty line
// between.
inline constexpr const char* MSG_PLEASE_RESET = "\r\n>>> INFO: Please reset or reboot device ...\r\n";
// The "<<< -- STEP --" tail marks the start of a stage; the upgrade, partition and reset starts
// below carry it too.
inline constexpr const char* MSG_START_AGENT = "\r\n>>> INFO: Start transport upgrade agent ! <<< -- STEP --";
inline constexpr const char* MSG_DEVICE_NOT_READY = "\r\n>>> ERROR: Device not ready or No device !!!";
inline constexpr const char* MSG_AGENT_SEND_FAILED = "\r\n>>> ERROR: agent send failed !!!";
inline constexpr const char* MSG_DEVICE_READY = "\r\n>>> INFO: Device ready !!!";
// The closing 1 here and 2 in the next text are what tells the two baud rate failures apart in a
// user's output.
inline constexpr const char* MSG_BAUD_FAILED_1 = "\r\n>>> ERROR: Change baudrate failed  - 1 !!!";
inline constexpr const char* MSG_BAUD_FAILED_2 = "\r\n>>> ERROR: Change baudrate failed - 2 !!!";
inline constexpr const char* MSG_BAUD_SET = "\r\n>>> INFO: Set baudrate successed !!!";
inline constexpr const char* MSG_AGENT_LOAD_FAILED = "\r\n>>> ERROR: Updater downloade failed !!!";
inline constexpr const char* MSG_UPDATER_NOT_READY = "\r\n>>> ERROR: device updater check ready failed!!!";
inline constexpr const char* MSG_UPDATER_READY = "\r\n>>> INFO: device updater ready !!!";
inline constexpr const char* MSG_CHANGE_BAUD_FAILED = "\r\n>>> ERROR: change baudrate failed !!!";
inline constexpr const char* MSG_AGENT_BAUD_SET = "\r\n>>> INFO: change device updater baudrate scuessed !!!";
inline constexpr const char* MSG_FW_VERSION_FAILED = "\r\n>>> ERROR: set firmware version failed !!!";
inline constexpr const char* MSG_FW_VERSION_SET = "\r\n>>> INFO: set firmware version scuessed, current: V%d !";
inline constexpr const char* MSG_MALLOC_FAILED = "\r\n>>> ERROR: Malloc failed !!!";
inline constexpr const char* MSG_NEWLINE = "\n";
// Starts with "\r" alone and so replaces what stands on the current line; the outcome is passed as
// text.
inline constexpr const char* MSG_FIRMWARE_CRC_CHECK = "\r>>>INFO: Device firmware crc check: %s";
inline constexpr const char* MSG_TABLE_READ_FAILED = "\r\n>>> ERROR: device partition info read failed !!!";
// Address and status print in hexadecimal, size and checksum in decimal, in exactly this order.
inline constexpr const char* MSG_TABLE_READ =
    "\r\n>>> INFO: read partition info: addr--0x%x, size--%d, crc--%d, status--0x%x";
inline constexpr const char* MSG_TABLE_CHECKSUM_FAILED = "\r\n>>> ERROR: device partition info checksum failed !!!";
// After the checksum line, when the bytes at 0x2000 are not a layout-v2 record.
inline constexpr const char* MSG_NO_V2_TABLE =
    "\r\n>>> ERROR: the device holds no layout-v2 partition table at 0x2000 (an image made with `qzkit mf -f v1`?). "
    "Build it with `-f v2`, or give `--table-from IMAGE`";
// For a table taken from the --table-from image; MSG_TABLE_FROM_OWN_IMAGE reports the same state
// of the device when the image being written supplies it.
inline constexpr const char* MSG_TABLE_FROM_IMAGE =
    "\r\n>>> INFO: the device's partition table is erased or damaged: the one of the --table-from image is written";
// Adjacent literals are joined with nothing between them, so the space before a closing quote
// keeps two words apart. The text promises that nothing was written, so it is true only ahead of
// the first write.
inline constexpr const char* MSG_TABLE_FROM_DIFFERS =
    "\r\n>>> ERROR: the device's partition table is valid and differs from the one of the --table-from image; "
    "nothing was written (leave out --table-from to keep the device's table)";
inline constexpr const char* MSG_START_UPGRADE = "\r\n>>> INFO: Start upgrade user code! <<< -- STEP --";
inline constexpr const char* MSG_UPGRADE_TABLE = "\r\nupgrade partition info table - 1!";
inline constexpr const char* MSG_TABLE_WRITE_FAILED = "\r\n>>> ERROR: upgrade partition info table failed !!!";
inline constexpr const char* MSG_TABLE_WRITE_AGAIN =
    "\r\n>>> INFO: partition table not written, trying again (%d of %d)";
// The agent did not take the speed asked for (--baud), or took it and did not
// answer at it; the second number is a lower speed to try.
inline constexpr const char* MSG_SPEED_REFUSED =
    "\r\n>>> ERROR: the upgrade agent did not take %u baud; ask for a lower speed, e.g. --baud %u";
// Both numbers have the same type, so the compiler cannot notice a swap: the speed that failed
// comes first, the one to try second.
inline constexpr const char* MSG_SPEED_NOT_WORKING =
    "\r\n>>> ERROR: the upgrade agent took %u baud but does not answer at it (the adapter or the cable may not "
    "carry that speed); ask for a lower speed, e.g. --baud %u";
// A run ended because too many exchanges went wrong: bad ones, of how many, percent.
inline constexpr const char* MSG_LINE_TOO_BAD =
    "\r\n>>> ERROR: the serial line is too bad to flash: %u of the last %u exchanges came damaged or not at all "
    "(%.0f %%; more than 1 in 20 is too many). Try another cable or adapter, a lower --baud, or a shorter latency "
    "setting of the adapter (1 ms)";
// After each failed try of the table write: which try, of how many, and where it failed.
inline constexpr const char* MSG_TABLE_TRY_FAILED = "\r\n>>> INFO: partition table try %d of %d failed at the %s";
// The "%s" stands where the verb belongs, so the argument must complete the sentence, as "is"
// would. MSG_IMAGE_TABLE_ERASED is built the same way.
inline constexpr const char* MSG_TABLE_ERASED =
    "\r\n>>> ERROR: the device's partition table at 0x2000 %s erased. The boot code still answers: run qzflash "
    "again with `--table-from IMAGE`, IMAGE being the firmware image the device was built from (make-firmware "
    "-f v2) or a saved copy of its flash\r\n";
inline constexpr const char* MSG_USER_CODE_FAILED = "\r\n>>> ERROR: user code download failed !!!";
// Whole images and partition files (--image, --partition).
inline constexpr const char* MSG_IMAGE_FILE = "\r\n>>> INFO: Image file open success, size: %u, partitions: %u";
// Partition name, file, size and checksum, in that order: two strings, then two unsigned numbers.
inline constexpr const char* MSG_PARTITION_FILE = "\r\n>>> INFO: Partition file for %s: %s, size: %u, crc16 %u";
inline constexpr const char* MSG_TABLE_FROM_OWN_IMAGE =
    "\r\n>>> INFO: the device's partition table is erased or damaged: the image's is written";
// The reason lands before the " !!!", so it should come without closing punctuation or a line
// break. The text is valid only while the device is untouched.
inline constexpr const char* MSG_IMAGE_REFUSED = "\r\n>>> ERROR: this does not fit the device, nothing was written: %s !!!";
inline constexpr const char* MSG_START_IMAGE = "\r\n>>> INFO: Start writing partitions! <<< -- STEP --";
inline constexpr const char* MSG_PARTITION_WRITE = "\r\n>>> INFO: write %s at 0x%x, %u bytes";
// First the partition's name, then the reason for leaving it out.
inline constexpr const char* MSG_PARTITION_SKIPPED = "\r\n>>> INFO: %s skipped: %s";
inline constexpr const char* MSG_RECORD_WRITE = "\r\n>>> INFO: write the partition table at 0x2000 (%s)";
inline constexpr const char* MSG_RECORD_SKIPPED = "\r\n>>> INFO: partition table skipped: the device holds the same";
// The advice to repeat the command fits the way partitions are written: one that the device's
// table already lists the same is skipped, so a second run deals with the remainder.
inline constexpr const char* MSG_PARTITION_FAILED =
    "\r\n>>> ERROR: partition %s at 0x%x was not written: %s !!! Run the same command again: it writes what is "
    "not yet right";
// Kept apart from MSG_PARTITION_FAILED because repeating the command may not help here: without a
// working handshake no new run can begin.
inline constexpr const char* MSG_BOOTLOADER_FAILED =
    "\r\n>>> ERROR: the bootloader was not written: %s !!! If the device no longer answers the handshake, it needs "
    "a hardware programmer";
// Unlike MSG_TABLE_ERASED it does not send the user to --table-from, which is refused together
// with --image; the image brings its own table.
inline constexpr const char* MSG_IMAGE_TABLE_ERASED =
    "\r\n>>> ERROR: the device's partition table at 0x2000 %s erased. The boot code still answers: run the same "
    "command again; it writes the image's table and whatever is not yet right\r\n";
// One of three endings for an interrupted run, with MSG_INTERRUPTED_UNCHANGED and
// MSG_INTERRUPTED_INCOMPLETE. They differ in what they say about the device, so the choice must
// follow how far the run had got.
inline constexpr const char* MSG_INTERRUPTED_IMAGE =
    "\r\n>>> ERROR: upgrade interrupted: a partition may be incomplete; run the same command again, it writes "
    "what is not yet right\r\n";
inline constexpr const char* MSG_RESETTING = "\r\n>>> INFO: Reset device ... <<< -- STEP --";
inline constexpr const char* MSG_RESET_OK = "\r\n>>> INFO: Reset device success !";
inline constexpr const char* MSG_RESET_FAILED = "\r\n>>> INFO: Reset device failed !";
// The seconds are passed as text; --wait also takes fractions such as 2.5.
inline constexpr const char* MSG_WAIT_GAVE_UP =
    "\r\n>>> ERROR: no answer from the device after waiting %s s for its reset !!!";
// The user code, rounded up to 4096, would run into the next partition or the NV area.
inline constexpr const char* MSG_NO_ROOM =
    "\r\n>>> ERROR: user code does not fit its partition: %u bytes (%u in 4096-byte units), room %llu bytes "
    "at 0x%x; it would overwrite %s !!!";
inline constexpr const char* MSG_PORT_LOST = "\r\n>>> ERROR: serial port lost: %s (%s)";
inline constexpr const char* MSG_INTERRUPTED_UNCHANGED =
    "\r\n>>> ERROR: upgrade interrupted: nothing on the device was changed\r\n";
inline constexpr const char* MSG_INTERRUPTED_INCOMPLETE =
    "\r\n>>> ERROR: upgrade interrupted: the device's user code is incomplete; run qzflash again, the agent "
    "will load as before\r\n";

// Serial port
inline constexpr const char* MSG_PORT_SETTINGS_REFUSED =
    "\r\n>>> ERROR: serial port does not take %u baud, 8N1, raw mode: %s";

// Command line
inline constexpr const char* MSG_NO_FILE = "\r\n>>> ERROR: File path does not exist!";
inline constexpr const char* MSG_WRONG_FILE = "\r\n>>> ERROR: Wrong file path or type!";
// On standard error: the refused user-code file and why.
inline constexpr const char* MSG_CODE_FILE_REFUSED = "qzflash: %s: %s\n";
// The limit is spelled out in the text, so it has to change together with the check that enforces
// it.
inline constexpr const char* MSG_PATH_TOO_LONG =
    "\r\n>>> ERROR: File path too long (at most 259 characters): %s\r\n";
inline constexpr const char* MSG_CONFIG_PORT = "\r\n>>> INFO: Use config serial port: %s";
inline constexpr const char* MSG_DEFAULT_PORT = "\r\n>>> INFO: Use default serial port: %s";
inline constexpr const char* MSG_CANNOT_OPEN_PORT = "\r\n>>> ERROR: Cannot open the serial port: %s !";
// On standard error, after the line above.
inline constexpr const char* MSG_PORT_SPELLING_HINT = "qzflash: port names are written in capitals: use %s\n";
// Ends with "\n" and carries the program's name, the form used for notes on standard error.
inline constexpr const char* MSG_PORT_LIST_HINT = "qzflash: `qzflash --list-ports` lists the serial ports present\n";
inline constexpr const char* MSG_ADAPTER = "\r\n>>> INFO: the port's adapter: %s";
// The first number is the device, for which BANNER_DEVICE gives "QZ7581"; the second is the
// firmware version.
inline constexpr const char* MSG_BANNER = "\r\n>>> INFO: program start! <Support Device: QZ%d> <Support Firmware: V%d>";
inline constexpr const char* MSG_FAILED = "\r\n>>> INFO: Some errors have occurred and the upgrade is over \r\n";
// Only the beginning of the line: it ends in a space because one of the two encoded texts below
// follows it.
inline constexpr const char* MSG_SUCCESS_PREFIX = "\r\n>>> INFO: ";
// "升级完成，" (upgrade complete): GBK bytes on Windows, UTF-8 elsewhere.
inline constexpr const char* MSG_SUCCESS_TEXT_GBK = "\xC9\xFD\xBC\xB6\xCD\xEA\xB3\xC9\xA3\xAC";
// The same five characters as above, at three bytes each instead of two. Written as escapes, the
// bytes do not depend on the encoding in which this source is saved or compiled.
inline constexpr const char* MSG_SUCCESS_TEXT_UTF8 = "\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x8C";
inline constexpr const char* MSG_VERSION = "qzflash %s\n";
inline constexpr const char* MSG_USAGE =
    "usage: qzflash [options] <user-code file> [port]; qzflash --help lists the options\n";
// --help: the usage lines, this text, the options and the exit status table.
inline constexpr const char* MSG_HELP_TEXT =
    "\n"
    "Loads the upgrade agent into a QZ device and writes <user-code file> as its\n"
    "user code. The port defaults to COM12.\n"
    "  Windows: COM<n>, in capitals.\n"
    "  Linux and other POSIX systems: COM<n> opens /dev/ttyS<n-1>; a bare name\n"
    "  such as ttyUSB0 opens /dev/ttyUSB0; a name containing \"/\" is a path.\n";

// An int, to match the "%d" in MSG_BANNER.
inline constexpr int BANNER_DEVICE = 7581;

}  // namespace qz::flash
