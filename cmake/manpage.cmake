# The tool's manual page, written by help2man from its own --help and
# --version, so the page never drifts from the program.  A cross build's tool
# cannot run here, and a machine without help2man builds no page.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_program(MORVANE_HELP2MAN help2man)
find_program(MORVANE_GZIP gzip)
if(NOT MORVANE_HELP2MAN OR NOT MORVANE_GZIP)
  message(STATUS "morvane tool: help2man or gzip not found, no manual page")
  return()
endif()

set(morvane_manpage ${PROJECT_BINARY_DIR}/package/morvane.1.gz)
add_custom_command(
  OUTPUT ${morvane_manpage}
  COMMAND ${MORVANE_HELP2MAN} --no-info --no-discard-stderr
          "--name=capture from and drive a Morvane oscilloscope" --output=${PROJECT_BINARY_DIR}/package/morvane.1
          $<TARGET_FILE:morvane_tool>
  # -n leaves out the time stamp, so the same tool gives the same file.
  COMMAND ${MORVANE_GZIP} -9nf ${PROJECT_BINARY_DIR}/package/morvane.1
  DEPENDS morvane_tool
  COMMENT "Writing the morvane manual page"
  VERBATIM)
add_custom_target(morvane_manpage ALL DEPENDS ${morvane_manpage})
install(FILES ${morvane_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
