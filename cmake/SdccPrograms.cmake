# 8051 C programs that tests and benchmarks build with SDCC.
find_program(SDCC_EXECUTABLE sdcc)

# qmx_sdcc_builds(TARGET SOURCE OUT_DIR BUILD...): SOURCE compiled with --debug once for each
# BUILD (small, large: --model-large, stack-auto: --stack-auto), each in OUT_DIR/BUILD beside a
# copy of its source (the debug file names the source by its file name alone, and the debugger
# reads the parameter lists from it). TARGET builds them all.
function(qmx_sdcc_builds target source out_dir)
  get_filename_component(name ${source} NAME_WE)
  set(outputs)
  foreach(build ${ARGN})
    set(flags)
    if(build STREQUAL "large")
      set(flags --model-large)
    elseif(build STREQUAL "stack-auto")
      set(flags --stack-auto)
    endif()
    set(dir ${out_dir}/${build})
    add_custom_command(
      OUTPUT ${dir}/${name}.ihx ${dir}/${name}.cdb ${dir}/${name}.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${name}.c
      COMMAND ${SDCC_EXECUTABLE} -mmcs51 --std-sdcc99 --debug ${flags} ${name}.c -o ${name}.ihx
      WORKING_DIRECTORY ${dir}
      DEPENDS ${source}
      COMMENT "SDCC (${build}): ${name}.c")
    list(APPEND outputs ${dir}/${name}.ihx)
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
