# The emulated board (umockdev): built for the tests, and on its own with
# -DUSB_TESTER_EMULATED_BOARD=ON (scripts/run.sh --emulated) to try usb_tester
# without hardware. Included from the top level once umockdev is found.
add_executable(emulated_board ${CMAKE_CURRENT_LIST_DIR}/emulated_board.cpp)
target_link_libraries(emulated_board PRIVATE board_model PkgConfig::UMOCKDEV)
target_include_directories(emulated_board PRIVATE ${PROJECT_SOURCE_DIR}/src)
# Where the tests and the READMEs have always found it.
set_target_properties(emulated_board PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/emulated_board)
