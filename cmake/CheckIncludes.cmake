# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Fails when a file under src/ includes a header of a library its own library
# does not link (see ElvarinIncludeGraph.cmake).
#   cmake -DSOURCE_ROOT=<src> -DTABLE=<table.cmake> [-DSTAMP=<file>] -P CheckIncludes.cmake
# Both include forms are checked: <core/x.h> resolves through the same root
# as "core/x.h". Headers that are not under src/ (system, third-party,
# generated) are not the check's business.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_ROOT OR NOT TABLE)
  message(FATAL_ERROR "CheckIncludes.cmake needs SOURCE_ROOT and TABLE")
endif()
include("${TABLE}")
include("${CMAKE_CURRENT_LIST_DIR}/ElvarinIncludeGraph.cmake")

# Owner lookups repeat for the same few headers; remember each answer.
macro(_owner_of path out)
  if(NOT DEFINED "_owner_${path}")
    elvarin_include_owner("${path}" "${ELVARIN_CLAIMS}" "_owner_${path}")
  endif()
  set(${out} "${_owner_${path}}")
endmacro()

# Line number of the first line of <file> holding <text>, for the message.
function(_line_of file text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" offset)
  string(SUBSTRING "${content}" 0 ${offset} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR line "${count} + 1")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/*.h" "${SOURCE_ROOT}/*.cpp")
list(SORT files)
set(faults "")
set(fault_count 0)
macro(_fault)
  string(CONCAT text ${ARGN})
  string(APPEND faults "\n  ${text}")
  math(EXPR fault_count "${fault_count} + 1")
endmacro()
foreach(file IN LISTS files)
  _owner_of("${file}" owner)
  if(owner STREQUAL "")
    _fault("src/${file}: belongs to no library")
    continue()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(form "${CMAKE_MATCH_1}")
    set(included "${CMAKE_MATCH_2}")
    # The compiler's order: a quoted name beside the including file first,
    # then the shared root.
    set(resolved "")
    if(form STREQUAL "\"" AND folder)
      cmake_path(SET beside NORMALIZE "${folder}/${included}")
      if(EXISTS "${SOURCE_ROOT}/${beside}" AND NOT IS_DIRECTORY "${SOURCE_ROOT}/${beside}")
        set(resolved "${beside}")
      endif()
    endif()
    if(resolved STREQUAL "")
      cmake_path(SET rooted NORMALIZE "${included}")
      if(EXISTS "${SOURCE_ROOT}/${rooted}" AND NOT IS_DIRECTORY "${SOURCE_ROOT}/${rooted}")
        set(resolved "${rooted}")
      endif()
    endif()
    if(resolved STREQUAL "" OR resolved MATCHES "^\\.\\./")
      continue()
    endif()
    _owner_of("${resolved}" provider)
    if(provider STREQUAL "")
      _line_of("${SOURCE_ROOT}/${file}" "${line}" at)
      _fault("src/${file}:${at}: includes ${included}, which belongs to no library")
    elseif(NOT provider IN_LIST ELVARIN_REACHES_${owner})
      _line_of("${SOURCE_ROOT}/${file}" "${line}" at)
      string(REPLACE ";" ", " reaches "${ELVARIN_REACHES_${owner}}")
      _fault("src/${file}:${at}: includes ${included} of elvarin_${provider}, "
             "which elvarin_${owner} does not link (it reaches ${reaches})")
    endif()
  endforeach()
endforeach()

if(fault_count GREATER 0)
  message(FATAL_ERROR "${fault_count} include(s) do not follow the link graph; link the library "
                      "in src/CMakeLists.txt or move the code:${faults}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
