# Moves the debug information of a Windows executable into <file>.debug beside it, linked
# back by a .gnu_debuglink section that gdb follows. The DWARF sections mingw-w64 writes
# lie inside the image, and Wine loads every section of an image into memory: left in
# place they would make the service about 12 MiB larger in memory for nothing.
function(veltrane_split_debug_info target)
  if(NOT WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
