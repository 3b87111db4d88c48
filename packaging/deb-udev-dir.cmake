# Run by CPack between staging the install and packing it: Debian 12 keeps
# udev rules in /lib/udev/rules.d, outside the package's /usr prefix, and
# lintian checks them only there.
if(NOT CPACK_USB_TESTER_UDEV_RULES_DIR STREQUAL "lib/udev/rules.d")
  return()  # placed on purpose elsewhere
endif()
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(staged_lib ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/lib)
if(EXISTS ${staged_lib}/udev)
  file(MAKE_DIRECTORY ${stage}/lib)
  file(RENAME ${staged_lib}/udev ${stage}/lib/udev)
  file(GLOB left ${staged_lib}/*)
  if(NOT left)
    file(REMOVE_RECURSE ${staged_lib})
  endif()
endif()
