/*
 * Holds plain C strings fixed at compile time, so callers can hand them to a formatter or stream
 * without owning anything. Some are whole messages, while others are fragments that the caller
 * joins with a value, a column header or a separator, which makes their trailing colons and spaces
 * part of the output. Being inline, the constants can be included by several sources and still
 * have one definition.
 */
#pragma once
// Every fixed text of cmd-info, in one place.

namespace qz::cmd_info::msg {

// Front end
inline constexpr const char* kHelpFormatVersion = "指定固件格式版本:(1,2)。";
inline constexpr const char* kHelpInput = "Path of input directory\n(default:current directory)";
inline constexpr const char* kHelpOutputName = "Name of output file\n(default:name input directory)";
inline constexpr const char* kHelpNoDuplicateCheck = "Do not check for duplicate cmd_id";
inline constexpr const char* kHelpCorrectSemanticId = "Auto correct semantic-id in input file";
inline constexpr const char* kHelpAsrDir = "Path of asr directory";
inline constexpr const char* kFormatVersionError = "format-version error";
inline constexpr const char* kNoInputV1 = "no input file";
inline constexpr const char* kNoInputV2 = "no input file or file format error";
inline constexpr const char* kStartInput = "start input";
inline constexpr const char* kProcessing = "processing...";
inline constexpr const char* kModelCount = "Model count:";
inline constexpr const char* kStartOutput = "start output";
inline constexpr const char* kFinished = "finished";

// Sheet reader
inline constexpr const char* kInputFileName = "input file name:";
inline constexpr const char* kCanNotFound = "Can not found file:";
// Used when the missing column is one of the two model columns; other columns take the next text,
// which ends in an ASCII colon and a space.
inline constexpr const char* kMissingModelColumn = "error: 缺少列：";
inline constexpr const char* kMissingCommandColumn = "error: 缺少列: ";
// Goes to the log with the ID appended, while the next text goes into the row's report as a pair
// with the ID.
inline constexpr const char* kDuplicatedLog = "duplicated command id:";
inline constexpr const char* kDuplicated = "duplicated command id!";
inline constexpr const char* kTooMarchVoice = "too march voice!";
inline constexpr const char* kSemanticIdError = "semantic id error";
inline constexpr const char* kScoreOutOfRangeLog = "score is out of range! it must be between 0 and 255.";
inline constexpr const char* kScoreOutOfRange = "score is out of range!";
// A format string, not plain text: the first placeholder takes the one-based row and the second
// the sheet name, so both must stay in this order.
inline constexpr const char* kErrorFormat = "Error format in line:{}, sheet:{}";
inline constexpr const char* kRowPrefixV2 = "--e-- ";
inline constexpr const char* kIllegalValue = "非法值";        // "<header>" + this
inline constexpr const char* kOutOfValidRange = "超出有效范围";  // "<header>" + this
// The limit counts data bytes without the stored count byte: 12 are accepted, 13 are not.
inline constexpr const char* kSendOverflow = "send_data overflow, must less than 13 bytes.";
inline constexpr const char* kRecieveOverflow = "recieve_data overflow, must less than 13 bytes.";

// Tables and file
inline constexpr const char* kVoiceIndexTable = "voice_index_table:";
inline constexpr const char* kCommandTable = "command table:";
inline constexpr const char* kSpecialTable = "special table:";
inline constexpr const char* kSendDataTable = "send_data_table:";
inline constexpr const char* kRecieveDataTable = "recieve_data_table:";
inline constexpr const char* kCmdStrIndexTable = "cmd_str_index_table:";
inline constexpr const char* kCmdStrTable = "cmd_str_table:";
inline constexpr const char* kModelSize = "model size:";
inline constexpr const char* kCommandNumber = "command number:";
inline constexpr const char* kStringTableSize = "string table size:";
inline constexpr const char* kChecksum = "checksum:";

}  // namespace qz::cmd_info::msg
