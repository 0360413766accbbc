# Windows DLLs built with mingw-w64: exports under plain names from a .def
# file whose entries carry the 32-bit __stdcall suffix (name@N).
include_guard(GLOBAL)

# morvane_windows_exports(target def-file)
#   The DLL exports exactly what the .def file lists, with the @N suffixes
#   dropped (--kill-at).  On 32-bit the import library is then made again
#   from the .def file (dlltool -k): ld's own would name the symbols without
#   their suffixes, which no __stdcall caller references.
function(morvane_windows_exports target def)
  if(NOT MINGW)
    message(FATAL_ERROR "${target}: the .def files are written for the GNU linker of mingw-w64")
  endif()
  target_sources(${target} PRIVATE ${def})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "${target}: no dlltool for the 32-bit import library")
    endif()
    add_custom_command(
      TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def} --dllname $<TARGET_FILE_NAME:${target}>
              --output-lib $<TARGET_LINKER_FILE:${target}>
      COMMENT "32-bit import library of ${target} with __stdcall symbols"
      VERBATIM)
  endif()
endfunction()
