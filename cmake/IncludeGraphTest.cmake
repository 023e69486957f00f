# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Tests of the include check (CheckIncludes.cmake) on a small tree of its own:
#   cmake -DCHECKER=<CheckIncludes.cmake> -DWORK_DIR=<scratch folder> -P IncludeGraphTest.cmake
# With -DTABLE=<the build's table.cmake> it also checks that the libraries'
# links keep the layers apart (a stray include "fixed" by linking the wrong
# library fails here).
cmake_minimum_required(VERSION 3.25)

if(NOT CHECKER OR NOT WORK_DIR)
  message(FATAL_ERROR "IncludeGraphTest.cmake needs CHECKER and WORK_DIR")
endif()

# low links port (like net and its port); mid links only port (like the
# client); sub is a library inside mid's folder that mid does not link; top
# links everything.
set(fixture_table [=[
set(ELVARIN_CLAIMS "low/=low;low/port.h=port;mid/=mid;mid/sub/=sub;top/=top")
set(ELVARIN_REACHES_low "low;port")
set(ELVARIN_REACHES_port "port")
set(ELVARIN_REACHES_mid "mid;port")
set(ELVARIN_REACHES_sub "sub")
set(ELVARIN_REACHES_top "low;mid;port;sub;top")
]=])

# The tree every case starts from; it passes the check.
set(clean_files
  "low/port.h" "#pragma once\n"
  "low/a.h" "#pragma once\n#include \"low/port.h\"\n"
  "low/a.cpp" "#include \"low/a.h\"\n\n#include <string>\n"
  "mid/m.h" "#pragma once\n#include \"low/port.h\"\n"
  "mid/sub/s.h" "#pragma once\n"
  "top/local.h" "#pragma once\n"
  "top/t.cpp" "#include \"local.h\"\n#include \"mid/m.h\"\n#include \"mid/sub/s.h\"\n#include <low/a.h>\n#include \"elvarin/build_settings.h\"\n")


# Writes the clean tree plus <path> holding <content> and runs the check:
# with <expected> empty it must pass, otherwise fail with a message
# matching that pattern.
function(check_case name path content expected)
  set(root "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${root}")
  set(files ${clean_files})
  while(files)
    list(POP_FRONT files file text)
    file(WRITE "${root}/src/${file}" "${text}")
  endwhile()
  if(path)
    file(WRITE "${root}/src/${path}" "${content}")
  endif()
  file(WRITE "${root}/table.cmake" "${fixture_table}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_ROOT=${root}/src" "-DTABLE=${root}/table.cmake" -P "${CHECKER}"
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  set(wrong "")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      set(wrong "the check refused a tree that follows the link graph:\n${errors}")
    endif()
  elseif(status EQUAL 0)
    set(wrong "the check passed; expected a refusal matching: ${expected}")
  elseif(NOT errors MATCHES "${expected}")
    set(wrong "the refusal does not match ${expected}:\n${errors}")
  endif()
  if(wrong)
    message(SEND_ERROR "${name}: ${wrong}")
  endif()
endfunction()

check_case(clean "" "" "")
# A header of a library the includer does not link; the line is the directive's.
check_case(unlinked_folder "mid/m.cpp" "#include \"mid/m.h\"\n\n#include \"low/a.h\"\n"
  "src/mid/m\\.cpp:3: includes low/a\\.h of elvarin_low, which elvarin_mid does not link \\(it reaches mid, port\\)")
# The angle form reaches the same header through the same root.
check_case(angle_form "mid/m.cpp" "#include <low/a.h>\n"
  "src/mid/m\\.cpp:1: includes low/a\\.h of elvarin_low")
check_case(spaced_directive "mid/m.cpp" "  #  include   \"low/a.h\"\n"
  "src/mid/m\\.cpp:1: includes low/a\\.h of elvarin_low")
# A quoted name beside the file that climbs into another library.
check_case(relative_path "mid/m.cpp" "#include \"../low/a.h\"\n"
  "src/mid/m\\.cpp:1: includes \\.\\./low/a\\.h of elvarin_low")
# A library inside the includer's folder is still another library.
check_case(nested_library "mid/m.cpp" "#include \"mid/sub/s.h\"\n"
  "src/mid/m\\.cpp:1: includes mid/sub/s\\.h of elvarin_sub, which elvarin_mid does not link")
# A library made of some files of a folder sees nothing else of it.
check_case(port_reaches_folder "low/port.h" "#pragma once\n#include \"low/a.h\"\n"
  "src/low/port\\.h:2: includes low/a\\.h of elvarin_low, which elvarin_port does not link")
check_case(file_of_no_library "other/x.h" "#pragma once\n"
  "src/other/x\\.h: belongs to no library")
# Every refusal is reported, not only the first.
check_case(every_refusal "mid/m.cpp" "#include \"low/a.h\"\n#include \"mid/sub/s.h\"\n"
  "2 include\\(s\\) do not follow the link graph")

# The layers of the real build: what each library must never reach, even
# through a public link of something it links.
if(TABLE)
  include("${TABLE}")
  set(rules
    "api:net" "api:storage" "api:live" "api:app"
    "net_port:net" "net:api"
    "api_errors:api" "sealing_vocabulary:api" "sync_vocabulary:api" "storage_vocabulary:api"
    "storage:api" "storage:net" "audio:api" "audio:net"
    "core:security")
  foreach(rule IN LISTS rules)
    string(REPLACE ":" ";" rule "${rule}")
    list(GET rule 0 library)
    list(GET rule 1 forbidden)
    if(NOT DEFINED ELVARIN_REACHES_${library})
      message(SEND_ERROR "the build has no library ${library}")
    elseif(forbidden IN_LIST ELVARIN_REACHES_${library})
      message(SEND_ERROR "elvarin_${library} links elvarin_${forbidden}, which sits above it")
    endif()
  endforeach()
endif()
