# Two Debian packages: qz-tools (qzkit, qzflash, the toolkit's data, manual
# pages, bash and zsh completion) and qzdevice (the simulator, for tests and demos).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qz-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QZ host tools team")
set(CPACK_PACKAGE_CONTACT "QZ host tools team <qztools@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL tools device)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE qz-tools)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qz-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS qzdevice)
# qzkit opens these when a subcommand first needs them
# (common/on_demand_library.h), so the shared-library scan does not see them.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libzip4, libmpg123-0")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "host tools for QZ voice-recognition chips
qzkit builds what goes into the flash of a QZ voice-recognition chip:
firmware images, command-information files compiled from command
workbooks (.xls, .xlsx), merged recognition models, tagged voice prompts,
and C arrays or hex listings of binary files. qzflash writes user code into
a device over a serial port.
.
The package carries the bootloaders and the label workbook that qzkit
uses, manual pages and bash and zsh completion.")

set(CPACK_DEBIAN_DEVICE_PACKAGE_NAME qzdevice)
set(CPACK_DEBIAN_DEVICE_PACKAGE_ENHANCES qz-tools)
set(CPACK_COMPONENT_DEVICE_DESCRIPTION "simulated QZ device for testing qzflash
qzdevice plays the device side of the serial upgrade protocol of a QZ
voice-recognition chip over a pseudo-terminal or a serial device, with an
8 MiB flash kept in a file. It checks everything it receives and can
misbehave on purpose (noise, corrupted frames, silence, failed checks), for
tests and demonstrations of qzflash without hardware.")

include(CPack)
