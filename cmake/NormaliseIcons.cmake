# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Normalises the shipped Fluent glyphs to the one form the tinting relies on
# and fails on any glyph that cannot take it:
#   <svg width="20" height="20" viewBox="0 0 20 20" fill="none" xmlns="..."><path d="..." fill="#212121"/></svg>
# Writes the glyphs and a resource list for Qt's rcc.
#   cmake -DSOURCE_DIR=<data/icons> -DOUTPUT_DIR=<dir> -P NormaliseIcons.cmake
if(NOT SOURCE_DIR OR NOT OUTPUT_DIR)
  message(FATAL_ERROR "NormaliseIcons.cmake needs SOURCE_DIR and OUTPUT_DIR")
endif()

file(GLOB glyphs RELATIVE "${SOURCE_DIR}/fluent" "${SOURCE_DIR}/fluent/*.svg")
list(SORT glyphs)
if(NOT glyphs)
  message(FATAL_ERROR "No glyphs under ${SOURCE_DIR}/fluent")
endif()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")

set(entries "")
set(failures "")
foreach(glyph IN LISTS glyphs)
  if(NOT glyph MATCHES "^([a-z0-9_]+)_20_(regular|filled)\\.svg$")
    list(APPEND failures "${glyph}: not a 20 px regular or filled glyph name")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(form "${CMAKE_MATCH_2}")
  file(READ "${SOURCE_DIR}/fluent/${glyph}" text)
  string(STRIP "${text}" text)
  # Exactly two elements: the root and one path.
  string(REGEX MATCHALL "<[!?a-zA-Z/]" tags "${text}")
  list(LENGTH tags tag_count)
  if(NOT tag_count EQUAL 3 OR NOT text MATCHES "^<svg( [a-zA-Z:]+=\"[^\"]*\")*><path( [a-z-]+=\"[^\"]*\")* ?/></svg>$")
    list(APPEND failures "${glyph}: not one root holding exactly one path")
    continue()
  endif()
  string(REGEX MATCH "^<svg[^>]*>" root "${text}")
  if(NOT root MATCHES " width=\"20\"" OR NOT root MATCHES " height=\"20\"" OR NOT root MATCHES " viewBox=\"0 0 20 20\"")
    list(APPEND failures "${glyph}: not 20 by 20 with the view box 0 0 20 20")
    continue()
  endif()
  if(root MATCHES " fill=\"" AND NOT root MATCHES " fill=\"none\"")
    list(APPEND failures "${glyph}: the root fill is not none")
    continue()
  endif()
  string(REGEX MATCH "<path[^>]*>" path "${text}")
  if(NOT path MATCHES " d=\"([^\"]+)\"")
    list(APPEND failures "${glyph}: the path has no outline")
    continue()
  endif()
  set(outline "${CMAKE_MATCH_1}")
  string(REGEX REPLACE " (d|fill)=\"[^\"]*\"" "" other "${path}")
  if(NOT other MATCHES "^<path ?/>$")
    list(APPEND failures "${glyph}: the path carries attributes other than d and fill")
    continue()
  endif()
  if(path MATCHES " fill=\"" AND NOT path MATCHES " fill=\"#212121\"")
    list(APPEND failures "${glyph}: the path fill is not #212121")
    continue()
  endif()
  set(normal "<svg width=\"20\" height=\"20\" viewBox=\"0 0 20 20\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\"><path d=\"${outline}\" fill=\"#212121\"/></svg>\n")
  file(CONFIGURE OUTPUT "${OUTPUT_DIR}/${name}_${form}.svg" CONTENT "${normal}" @ONLY)
  string(APPEND entries "    <file alias=\"${name}_${form}.svg\">${name}_${form}.svg</file>\n")
endforeach()

if(failures)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "Icon glyphs that break the one-path rule:\n  ${report}")
endif()

file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${OUTPUT_DIR}/LICENSE" ONLY_IF_DIFFERENT)
file(CONFIGURE OUTPUT "${OUTPUT_DIR}/ui_icons.qrc" CONTENT
"<!DOCTYPE RCC><RCC version=\"1.0\">
  <qresource prefix=\"/elvarin/icons\">
    <file alias=\"LICENSE\">LICENSE</file>
${entries}  </qresource>
</RCC>
" @ONLY)
