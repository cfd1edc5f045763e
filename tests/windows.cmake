# The unit tests of the Windows build (included from tests/CMakeLists.txt when the target is
# Windows): unit_tests.exe, cross-built with GoogleTest from Debian's source package, each case
# run under Wine in a private network namespace of its own by tests/wine-netns.sh.
#
# The integration tests stay a Linux program: a Linux build runs them against local_server.exe
# under Wine (make windows-test; tests/windows-integration.sh).

# GoogleTest from /usr/src/googletest (package googletest, which libgtest-dev brings), built
# with the cross compiler inside this build tree; the project's warning flags are not meant
# for it.
set(TAVIK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
if(NOT EXISTS ${TAVIK_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${TAVIK_GOOGLETEST_SOURCE} is missing: run scripts/install-deps.sh --windows")
endif()
get_directory_property(tavik_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${TAVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tavik_compile_options}")
include(GoogleTest)

# Only the portable helpers of tests/support/ (the Linux runner starts processes and opens raw
# sockets with POSIX calls).
add_library(tavik_test_support STATIC support/temp_dir.cpp)
target_include_directories(tavik_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tavik_test_support PUBLIC tavik_common GTest::gtest)
# Wine shows the Linux file system as drive Z:.
target_compile_definitions(tavik_test_support PUBLIC TAVIK_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}")

# The unit test files that need the Linux side, each with the reason; every other file of
# tests/unit/ runs on Windows too, with tests/unit/windows/ (Windows only) beside them.
set(linux_only_unit_tests
  # shapes the namespace's addresses and host name with ip(8) and sethostname
  app_host_addresses_test.cpp
  # file modes and read-only folders (chmod), the runner's Process
  app_web_bundle_test.cpp
  # start the device simulator (a Linux program) as a child process
  control_test.cpp probe_test.cpp scan_test.cpp upload_test.cpp
  # replay through support/fuzz_entry_points.hpp, which feeds connections over socketpair(2)
  fuzz_regression_test.cpp xml_subset_test.cpp
  # drive the client and the handler over raw POSIX sockets (support/socket_io)
  http_client_test.cpp server_handler_test.cpp)
file(GLOB unit_sources CONFIGURE_DEPENDS unit/*.cpp unit/windows/*.cpp)
foreach(file ${linux_only_unit_tests})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${file})
    message(FATAL_ERROR "tests/windows.cmake names unit/${file}, which does not exist")
  endif()
  list(REMOVE_ITEM unit_sources ${CMAKE_CURRENT_SOURCE_DIR}/unit/${file})
endforeach()
add_executable(unit_tests ${unit_sources})
target_link_libraries(unit_tests PRIVATE tavik_server tavik_app tavik_test_support GTest::gtest_main GTest::gmock)

# One Wine prefix for the build tree, made once (the first start of Wine takes some 15 s) by
# the first test that needs it; wine-netns.sh gives every case its own network namespace and
# its own Wine server.
set(TAVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_netns ${CMAKE_SOURCE_DIR}/tests/wine-netns.sh ${TAVIK_WINEPREFIX} --wine)
set_target_properties(unit_tests PROPERTIES CROSSCOMPILING_EMULATOR "${wine_netns}")
# PRE_TEST: the list of cases is read under Wine when ctest starts, not at every build.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                     PROPERTIES TIMEOUT 300 LABELS windows)

# The program imports no DLL beyond those of every Windows 10/11.
add_test(NAME windows_imports
  COMMAND ${CMAKE_SOURCE_DIR}/tools/windows/check-imports.sh
          $<TARGET_FILE:local_server> $<TARGET_FILE:unit_tests>)
set_tests_properties(windows_imports PROPERTIES LABELS windows)

# The licence notices cover the Windows programs too: the libraries on their link lines (the
# prefix's archives count as their Debian source packages' files) and every header the cross
# compiler read, the mingw-w64 runtime's and Debian's header-only libraries included.
find_program(TAVIK_PYTHON3 python3 REQUIRED)
add_test(NAME licence_notices
  COMMAND ${TAVIK_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/licenses/check.py
          ${CMAKE_BINARY_DIR} local_server tavik-lan-control)
set_tests_properties(licence_notices PROPERTIES LABELS windows)
