# Manual pages are written for scdoc (the .scd beside the program) and
# built into build/man/, then installed into the manual's section folder.
find_program(SCDOC_COMMAND scdoc REQUIRED)
set(LUMIVO_MAN_DIR ${CMAKE_BINARY_DIR}/man)

# lumivo_man_page(PROGRAM SECTION SOURCE): a target man_PROGRAM, built with
# the rest, that writes build/man/PROGRAM.SECTION.
function(lumivo_man_page program section source)
  set(out ${LUMIVO_MAN_DIR}/${program}.${section})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIVO_MAN_DIR}
    COMMAND sh -c "\"$1\" < \"$2\" > \"$3\"" scdoc ${SCDOC_COMMAND} ${source} ${out}
    DEPENDS ${source}
    COMMENT "Writing the manual page ${program}(${section})"
    VERBATIM)
  add_custom_target(man_${program} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
