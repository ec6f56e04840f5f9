# Helpers shared by the folders' CMakeLists.

# nubo_glob_sources(<var> <dir>): the .cpp and .h files directly inside <dir>.
function(nubo_glob_sources var dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${var} ${_src} PARENT_SCOPE)
endfunction()

# nubo_library(<name> DIR <dir> [LINK ...]): a static library made of the
# sources directly inside <dir>; the repository root is its include root.
function(nubo_library name)
  cmake_parse_arguments(A "" "DIR" "LINK" ${ARGN})
  nubo_glob_sources(_src ${A_DIR})
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_LINK})
endfunction()

# nubo_test(<name> [WIDGETS] LINK <libs...>): one GoogleTest program made of
# the .cpp files of the calling folder, with the shared test main and helpers;
# each test case becomes one CTest test. WIDGETS runs the tests inside a
# QApplication (NuboTestSupportWidgets) for programs that make widgets.
function(nubo_test name)
  cmake_parse_arguments(A "WIDGETS" "" "LINK" ${ARGN})
  nubo_glob_sources(_src ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${name} ${_src})
  if(A_WIDGETS)
    target_link_libraries(${name} PRIVATE NuboTestSupportWidgets ${A_LINK})
  else()
    target_link_libraries(${name} PRIVATE NuboTestSupport ${A_LINK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC")
endfunction()
