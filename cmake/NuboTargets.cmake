# Helpers shared by the folders' CMakeLists.

# Libraries, modules and test programs compile their sources in unity
# batches: CMake joins up to NUBO_UNITY_BATCH of a target's files into one
# compiler run, so the Qt, GoogleTest and QCoro headers are parsed (and their
# templates instantiated and sanitized) once per batch instead of once per
# file. Every target that nubo_library and nubo_test make gets it, a folder's
# own CMakeLists.txt need not ask. Names local to a file (anonymous
# namespace, static, `using`) therefore meet the other files of its batch:
# they must differ between the files of one target. NUBO_UNITY=OFF compiles
# every file alone (to find such a clash, or to see a file's own warnings).
# docs/DEVELOPING.md has the figures.
option(NUBO_UNITY "Compile each target's sources in batches" ON)
set(NUBO_UNITY_BATCH 8 CACHE STRING "Source files per batch of a target's unity build")

# nubo_unity(<target>): the unity batches for a target made with plain
# add_library or add_executable. A file of a batch is no longer the
# main file of its compilation, so GCC takes a class in an anonymous
# namespace used by another class of that file (a test fixture) for a
# header's ODR hazard (-Wsubobject-linkage); compiled alone, the same file
# raises no warning, so the warning is off for the batches.
function(nubo_unity target)
  if(NUBO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NUBO_UNITY_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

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
  nubo_unity(${name})
endfunction()

# nubo_test(<name> [WIDGETS] LINK <libs...>): one GoogleTest program made of
# the .cpp files of the calling folder, with the shared test main and helpers;
# each test case becomes one CTest test. WIDGETS runs the tests inside a
# QApplication (NuboTestSupportWidgets) for programs that make widgets.
# The program is compiled in unity batches (nubo_unity above).
function(nubo_test name)
  cmake_parse_arguments(A "WIDGETS" "" "LINK" ${ARGN})
  nubo_glob_sources(_src ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${name} ${_src})
  if(A_WIDGETS)
    target_link_libraries(${name} PRIVATE NuboTestSupportWidgets ${A_LINK})
  else()
    target_link_libraries(${name} PRIVATE NuboTestSupport ${A_LINK})
  endif()
  nubo_unity(${name})
  # A test program runs once per test case, so its start-up counts a
  # thousand times over. Linked as a position-dependent executable it starts
  # without the dynamic loader's pass over some three million relative
  # relocations (a sanitized widgets program: 0.56 s of processor time
  # instead of 1.86 s). The code stays -fPIC, as Qt asks, so the addresses of
  # Qt's functions and data are still taken through the GOT. The application
  # and the other programs keep the compiler's default, a PIE.
  target_link_options(${name} PRIVATE -no-pie)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=UTC")
endfunction()
