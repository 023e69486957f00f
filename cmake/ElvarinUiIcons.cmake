# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# elvarin_ui_icons(target): the glyphs of data/icons, normalised and checked
# at configure time by NormaliseIcons.cmake, compiled into <target> as Qt
# resources (":/elvarin/icons/<name>_<regular|filled>.svg"). A changed glyph
# reconfigures.
set(_elvarin_ui_icons_dir "${CMAKE_CURRENT_LIST_DIR}")

function(elvarin_ui_icons target)
  set(source "${PROJECT_SOURCE_DIR}/data/icons")
  set(output "${PROJECT_BINARY_DIR}/generated/ui_icons")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${source}" "-DOUTPUT_DIR=${output}"
            -P "${_elvarin_ui_icons_dir}/NormaliseIcons.cmake"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The icon glyphs failed their check (above)")
  endif()
  file(GLOB glyphs CONFIGURE_DEPENDS "${source}/fluent/*.svg")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${glyphs} "${source}/LICENSE" "${_elvarin_ui_icons_dir}/NormaliseIcons.cmake")
  target_sources(${target} PRIVATE "${output}/ui_icons.qrc")
endfunction()
