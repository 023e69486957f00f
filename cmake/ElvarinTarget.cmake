# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# One place for the warnings, hardening and sanitizer flags every target gets.

include(ElvarinIncludeGraph)

# elvarin_target_options(target [TEST_CODE]): TEST_CODE marks tests, their
# fixtures and benchmarks.
function(elvarin_target_options target)
  cmake_parse_arguments(ARG "TEST_CODE" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wnon-virtual-dtor -Werror=switch -Wno-missing-field-initializers
    -fstack-protector-strong)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS
    $<$<CONFIG:Release,RelWithDebInfo>:_FORTIFY_SOURCE=2>)
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  if(ELVARIN_SANITIZE)
    # The sanitized build is the test build: a new warning fails it there.
    target_compile_options(${target} PRIVATE
      -Werror -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # Code generation dominates the test build's time. Tests are compiled
    # unoptimised (about a third of the time, and they do little work); the
    # program's own code stays at -O1. Both carry line tables only: all a
    # sanitizer report needs to name file and line, and full debug info of
    # the template-heavy tests would multiply the tree's size on disk.
    if(ARG_TEST_CODE)
      target_compile_options(${target} PRIVATE -O0 -g1)
    else()
      target_compile_options(${target} PRIVATE -g1)
    endif()
  endif()
  if(ELVARIN_TSAN)
    # Not -Werror: GCC warns that TSan does not model atomic_thread_fence.
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -g1)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# Parsing these dominates an unoptimised compile (JSON and fmt are in more
# than half of the program's files and the tests'). The sanitized tree
# precompiles them, and so does the package's tree (scripts/package.sh), the
# longest build at CI's tail; the plain and developer builds do not, so they
# still see a file that forgets an include.
option(ELVARIN_PCH "Precompiled headers for the libraries (and, in the sanitized tree, the tests)" ${ELVARIN_SANITIZE})
set(ELVARIN_LIBRARY_PCH_HEADERS
  <algorithm> <atomic> <chrono> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)
set(ELVARIN_QT_LIBRARY_PCH_HEADERS
  <QLabel> <QLineEdit> <QObject> <QPointer> <QPushButton> <QString> <QThread> <QTimer> <QVBoxLayout> <QWidget>)
set(ELVARIN_TEST_PCH_HEADERS <gtest/gtest.h> ${ELVARIN_LIBRARY_PCH_HEADERS})
set(ELVARIN_QT_TEST_PCH_HEADERS
  <QApplication> <QLabel> <QLineEdit> <QPushButton> <QSignalSpy> <QTest>)

# elvarin_library(NAME folder [DIR subfolder | FILES file...] [EXCLUDE regex] DEPS ...)
# A static library over every .cpp below src/<DIR>, in namespace elvarin::<NAME>;
# with FILES, over just those files (paths below src/) of a folder another
# library is built from. The library owns what it is built from: the include
# check lets only libraries that link it include those headers.
function(elvarin_library name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "DEPS;PRIVATE_DEPS;FILES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  if(ARG_FILES)
    set(sources "")
    set(owns "")
    foreach(file IN LISTS ARG_FILES)
      list(APPEND sources "${PROJECT_SOURCE_DIR}/src/${file}")
      list(APPEND owns "${file}")
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.cpp")
    set(owns "${ARG_DIR}/")
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    # A folder whose first files have not landed yet still gives a target.
    set(placeholder "${PROJECT_BINARY_DIR}/generated/empty_${name}.cpp")
    file(WRITE "${placeholder}" "// no sources yet\n")
    set(sources "${placeholder}")
  endif()
  add_library(elvarin_${name} STATIC ${sources})
  add_library(elvarin::${name} ALIAS elvarin_${name})
  target_include_directories(elvarin_${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(elvarin_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  elvarin_target_options(elvarin_${name})
  if(ELVARIN_PCH)
    set(headers ${ELVARIN_LIBRARY_PCH_HEADERS})
    if(name MATCHES "^ui_|^app$")
      list(APPEND headers ${ELVARIN_QT_LIBRARY_PCH_HEADERS})
    endif()
    target_precompile_headers(elvarin_${name} PRIVATE ${headers})
  endif()
  set_target_properties(elvarin_${name} PROPERTIES ELVARIN_OWNS "${owns}")
  set_property(GLOBAL APPEND PROPERTY ELVARIN_LIBRARIES ${name})
endfunction()

# elvarin_test(NAME folder [DIR subfolder] [EXCLUDE regex] DEPS ...): one GoogleTest executable over tests/<folder>/*.cpp.
function(elvarin_test name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp")
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(elvarin_${name}_tests ${sources})
  target_link_libraries(elvarin_${name}_tests PRIVATE ${ARG_DEPS}
    elvarin_test_support elvarin_test_main GTest::gmock)
  elvarin_target_options(elvarin_${name}_tests TEST_CODE)
  if(ELVARIN_PCH)
    set(headers ${ELVARIN_TEST_PCH_HEADERS})
    if("Qt6::Test" IN_LIST ARG_DEPS)
      list(APPEND headers ${ELVARIN_QT_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(elvarin_${name}_tests PRIVATE ${headers})
  endif()
  # Every test has a time-out, so one hang fails that test instead of holding the run.
  gtest_discover_tests(elvarin_${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endfunction()

# elvarin_bench(NAME folder DEPS ...): one Google Benchmark executable over bench/<folder>/*.cpp.
function(elvarin_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bench/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(elvarin_${name}_bench ${sources})
  target_link_libraries(elvarin_${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_include_directories(elvarin_${name}_bench PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  elvarin_target_options(elvarin_${name}_bench TEST_CODE)
endfunction()
