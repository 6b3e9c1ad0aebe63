# Keeps a built binary small: after linking, its debug information moves to a file beside it
# (NAME.debug) and the binary keeps only a .gnu_debuglink to that file, so gdb and perf still find
# the symbols. On for the build types that carry debug information for release, off for Debug
# (the sanitized tree), where the tools read the binary itself.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT CMAKE_BUILD_TYPE)
  set(split_default OFF)
else()
  set(split_default ON)
endif()
option(GENERATOR_SPLIT_DEBUG_INFO "Move the module's debug information to a file beside it" ${split_default})

function(generator_split_debug_info target)
  if(NOT GENERATOR_SPLIT_DEBUG_INFO)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "GENERATOR_SPLIT_DEBUG_INFO needs objcopy (Debian package binutils)")
  endif()
  # objcopy writes each result to a new file and renames it over the old one, so a process that
  # has the module loaded keeps its copy. The debug file is made first: stripping needs it for the
  # link's checksum.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --remove-section=.comment
      --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} to $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
