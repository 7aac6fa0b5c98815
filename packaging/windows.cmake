# The Windows download: qz-tools-<version>-windows-x64.zip holding the static
# qzkit.exe and qzflash.exe, the toolkit's data files in binary\ beside them,
# a plain-text read-me and the license (both with CRLF line ends), and sample
# files that the read-me's examples use. Built by the
# target qz_windows_zip (scripts/build-windows).
set(qz_zip_name qz-tools-${PROJECT_VERSION}-windows-x64)
set(qz_zip_stage ${CMAKE_BINARY_DIR}/zip/${qz_zip_name})
set(qz_zip ${CMAKE_BINARY_DIR}/${qz_zip_name}.zip)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in ${qz_zip_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${qz_zip_stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/docs/qzflash-log.schema.json ${qz_zip_stage}/qzflash-log.schema.json COPYONLY)
# The samples the read-me's examples run on (the same files as samples/ in the
# source tree, under the names the read-me gives them).
set(qz_zip_samples)
foreach(pair "firmware/user_code.bin=app.bin" "firmware/asr.bin=asr.bin" "firmware/dnn.bin=dnn.bin"
             "cmd_info/[1]客厅命令词{DEMO}.xls=[1]客厅命令词{DEMO}.xls"
             "merge/asr/[1]wakeup.bin=asr/[1]wakeup.bin" "merge/asr/[2]commands.bin=asr/[2]commands.bin"
             "voice/[1]welcome.mp3=voice/[1]welcome.mp3" "voice/[2]light_on.mp3=voice/[2]light_on.mp3")
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} from)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${pair}" ${eq} -1 to)
  configure_file(${CMAKE_SOURCE_DIR}/samples/${from} ${qz_zip_stage}/samples/${to} COPYONLY)
  list(APPEND qz_zip_samples ${qz_zip_stage}/samples/${to})
endforeach()
add_custom_command(OUTPUT ${qz_zip}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qzflash> ${qz_zip_stage}/qzflash.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qzkit> ${qz_zip_stage}/qzkit.exe
  COMMAND ${CMAKE_STRIP} ${qz_zip_stage}/qzflash.exe ${qz_zip_stage}/qzkit.exe
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${qz_zip_stage}/binary
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${QZ_BIN_DIR}/binary ${qz_zip_stage}/binary
  COMMAND ${CMAKE_COMMAND} -E rm -f ${qz_zip}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
    ${CMAKE_COMMAND} -E tar cf ${qz_zip} --format=zip ${qz_zip_name}
  DEPENDS qzflash qzkit qz_resources ${qz_zip_stage}/README.txt ${qz_zip_stage}/LICENSE.txt
    ${qz_zip_stage}/qzflash-log.schema.json ${qz_zip_samples}
  COMMENT "Packing ${qz_zip_name}.zip")
add_custom_target(qz_windows_zip DEPENDS ${qz_zip})
