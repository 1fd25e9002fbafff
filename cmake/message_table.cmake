# Builds a Windows message table from a .mc file with binutils' windmc and windres and links
# it into target, so that the program can be registered as an event source's
# EventMessageFile and Event Viewer finds the text of each event ID in it.
function(veltrane_message_table target mc_file)
  if(NOT WIN32)
    return()
  endif()
  find_program(VELTRANE_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
  find_program(VELTRANE_WINDRES NAMES x86_64-w64-mingw32-windres windres REQUIRED)
  get_filename_component(name ${mc_file} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
  # windres finds the table's binary, which the .rc names, in its working folder.
  add_custom_command(OUTPUT ${dir}/${name}.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VELTRANE_WINDMC} -h ${dir} -r ${dir} ${mc_file}
    COMMAND ${VELTRANE_WINDRES} -O coff -i ${name}.rc -o ${name}.o
    WORKING_DIRECTORY ${dir}
    DEPENDS ${mc_file}
    COMMENT "Message table ${name}"
    VERBATIM)
  set_source_files_properties(${dir}/${name}.o PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${dir}/${name}.o)
endfunction()
