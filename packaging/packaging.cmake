# Install rules and the Debian package. Included from the top-level
# CMakeLists.txt once the programs are defined.
include(GNUInstallDirs)

set(packaging_src ${CMAKE_CURRENT_LIST_DIR})
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# The board's identity is declared once, in the transport's header; the udev
# rule, the manual pages and the maintainer scripts take it from there.
set(board_header ${PROJECT_SOURCE_DIR}/src/transport/stdUSB.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${board_header})
file(STRINGS ${board_header} board_lines REGEX "constexpr int (vendorId|productId) = 0x[0-9A-Fa-f]+;")
foreach(line IN LISTS board_lines)
  if(line MATCHES "(vendorId|productId) = 0x([0-9A-Fa-f]+);")
    set(board_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
foreach(id vendorId productId)
  string(LENGTH "${board_${id}}" digits)
  if(NOT digits EQUAL 4)
    message(FATAL_ERROR "${board_header}: no four-digit board_usb::${id} found (udev needs one)")
  endif()
endforeach()
string(TOLOWER ${board_vendorId} BOARD_VENDOR_ID)
string(TOLOWER ${board_productId} BOARD_PRODUCT_ID)
string(TOUPPER ${board_vendorId} BOARD_VENDOR_ID_UPPER)
string(TOUPPER ${board_productId} BOARD_PRODUCT_ID_UPPER)

# The changelog's top entry gives the package's revision, maintainer and date;
# its upstream version must be the project's.
file(STRINGS ${packaging_src}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^usb-tester \\(([^-]+)-([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: top line is not an entry of usb-tester: ${changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: top entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(USB_TESTER_DEB_REVISION ${CMAKE_MATCH_2})
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- (.+)  [A-Z][a-z][a-z], ([0-9]+ [A-Z][a-z][a-z] [0-9]+) ")
    set(USB_TESTER_MAINTAINER ${CMAKE_MATCH_1})
    set(MAN_DATE ${CMAKE_MATCH_2})
    break()
  endif()
endforeach()
if(NOT USB_TESTER_MAINTAINER)
  message(FATAL_ERROR "packaging/changelog: top entry has no trailer line")
endif()

set(USB_TESTER_UDEV_RULES_DIR "lib/udev/rules.d"
    CACHE STRING "Where the udev rule is installed (a relative path is under the install prefix)")

configure_file(${packaging_src}/60-usb-tester.rules.in ${packaging_out}/60-usb-tester.rules @ONLY)
configure_file(${packaging_src}/usb-tester.metainfo.xml.in ${packaging_out}/usb-tester.metainfo.xml @ONLY)
configure_file(${packaging_src}/postinst.in ${packaging_out}/postinst @ONLY)
configure_file(${packaging_src}/postrm.in ${packaging_out}/postrm @ONLY)

# One manual page source for both programs; what differs is filled in here.
set(man_pages)
set(man_sources)
foreach(program usb_tester usb_tester_fake)
  set(MAN_PROGRAM ${program})
  string(TOUPPER ${program} MAN_TITLE)
  if(program STREQUAL usb_tester)
    set(MAN_OTHER usb_tester_fake)
    set(MAN_SUMMARY "bench tester for a USB waveform digitiser board")
    set(MAN_BOARD
        "It talks to the board through libusb 0.1: vendor id 0x${BOARD_VENDOR_ID}, product id 0x${BOARD_PRODUCT_ID}, \
configuration 1, interface 0, commands to bulk endpoint 0x02, events from bulk endpoint 0x86, 50 ms time-outs.
Every command finds, opens and claims the board anew and releases it afterwards, so the board may be unplugged \
and plugged in again at any time.
The user needs read-write access to the board's device node under
.IR /dev/bus/usb ;
the installed udev rule gives it to the user logged in at the seat and to members of the group plugdev.
Without the board, typed words and readouts show \"Please connect the board.\" in the terminal.")
    set(MAN_RULES_ENTRY
        ".TP
.I 60\\-usb\\-tester.rules
The udev rule that gives the user at the seat, and members of the group plugdev, access to the board: in
.I /lib/udev/rules.d
when installed from the Debian package, else in
.I lib/udev/rules.d
under the installation prefix.")
    set(MAN_DIAGNOSTICS
        "Transport diagnostics go to standard output as soon as they are written:
\"init: device not found)\" (no line end) when no board is attached,
\"createhandles: FAILED\" when the board cannot be found, opened or claimed,
and \"error code: TEXT\" when a read fails or times out.")
  else()
    set(MAN_OTHER usb_tester)
    set(MAN_SUMMARY "bench tester for a USB waveform digitiser board, on a simulated board")
    set(MAN_BOARD
        "This is the tester with a simulated board instead of USB: it needs no hardware, every command succeeds, and \
every readout returns the same fixed test pattern.
The data files it writes hold that pattern, so start it in a directory of its own to keep a real board's \
calibration and logs.
Its cells read the same value in every event, with no noise at all, so the board checks find every cell dead \
and a board report on it always fails.
.BR usb_tester (1)
is the same program on the real board (vendor id 0x${BOARD_VENDOR_ID}, product id 0x${BOARD_PRODUCT_ID}).")
    set(MAN_RULES_ENTRY ".\\\" The simulation needs no udev rule.")
    set(MAN_DIAGNOSTICS
        "The simulated transport writes a line to standard output for each step, as soon as it is written:
\"in FakeStdUSB: createhandles: OK\", \"SendData: sent 4 bytes\" and \"readData: read 256 bytes\".")
  endif()
  configure_file(${packaging_src}/usb_tester.1.in ${packaging_out}/${program}.1 @ONLY)
  add_custom_command(
    OUTPUT ${packaging_out}/${program}.1.gz
    COMMAND gzip -9nc ${packaging_out}/${program}.1 > ${packaging_out}/${program}.1.gz
    DEPENDS ${packaging_out}/${program}.1
    COMMENT "Compressing the manual page of ${program}")
  list(APPEND man_pages ${packaging_out}/${program}.1.gz)
endforeach()
# The results database's program has a page of its own.
configure_file(${packaging_src}/usb_tester_results.1.in ${packaging_out}/usb_tester_results.1 @ONLY)
add_custom_command(
  OUTPUT ${packaging_out}/usb_tester_results.1.gz
  COMMAND gzip -9nc ${packaging_out}/usb_tester_results.1 > ${packaging_out}/usb_tester_results.1.gz
  DEPENDS ${packaging_out}/usb_tester_results.1
  COMMENT "Compressing the manual page of usb_tester_results")
list(APPEND man_pages ${packaging_out}/usb_tester_results.1.gz)
add_custom_target(manual_pages ALL DEPENDS ${man_pages})

add_custom_command(
  OUTPUT ${packaging_out}/changelog.Debian.gz
  COMMAND gzip -9nc ${packaging_src}/changelog > ${packaging_out}/changelog.Debian.gz
  DEPENDS ${packaging_src}/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${packaging_out}/changelog.Debian.gz)

# What each program brings: the binary, its menu entry and its manual page.
set(installed_programs usb_tester_fake usb_tester_results)
if(TARGET usb_tester)
  list(APPEND installed_programs usb_tester)
endif()
foreach(program IN LISTS installed_programs)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging_out}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# The menu entries, icon and metainfo start the window: a build without it
# installs the programs, their pages and the udev rule.
if(USB_TESTER_WINDOW)
  install(FILES ${packaging_src}/usb-tester-fake.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${packaging_src}/usb-tester.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET usb_tester)
  install(FILES ${packaging_out}/60-usb-tester.rules DESTINATION ${USB_TESTER_UDEV_RULES_DIR})
  if(USB_TESTER_WINDOW)
    install(FILES ${packaging_src}/usb-tester.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${packaging_out}/usb-tester.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()
endif()
install(FILES ${packaging_src}/copyright ${packaging_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/usb-tester)

# The Debian package holds both programs with their window, so it needs the
# libusb build with the window.
if(NOT TARGET usb_tester OR NOT USB_TESTER_WINDOW)
  message(STATUS "No Debian package target: it needs usb_tester with its window, hence libusb and the toolkit")
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME usb-tester)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${USB_TESTER_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench tester for a USB waveform digitiser board")
# The summary is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "One window, driven by typed commands, triggers and reads events of a
four-channel waveform digitiser board, measures and stores pedestals, loads
calibration tables, logs pedestal-corrected samples and scans the pedestal DAC.
.
usb_tester talks to the board (USB ${BOARD_VENDOR_ID}:${BOARD_PRODUCT_ID}) through libusb 0.1;
usb_tester_fake runs the same tester on a simulated board. A udev rule gives
the user at the seat access to the board.
.
Every board report is stored in a results database (SQLite, or a lab's
PostgreSQL server); usb_tester_results imports, lists, revokes and exports
the runs.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${USB_TESTER_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${USB_TESTER_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_out}/postinst ${packaging_out}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian 12 keeps udev rules in /lib/udev/rules.d, outside the /usr prefix.
set(CPACK_PRE_BUILD_SCRIPTS ${packaging_src}/deb-udev-dir.cmake)
set(CPACK_USB_TESTER_UDEV_RULES_DIR ${USB_TESTER_UDEV_RULES_DIR})
include(CPack)
