# The object-file dumper: the walk over files, symbol tables, line displays
# and disassembly as a library of their own (which the fuzz targets link as
# well), with the DWARF displays from the vask_dwarf library; the driver is
# the executable.
add_library(vask_core STATIC vask-file.cc vask-symbols.cc vask-displays.cc vask-disasm.cc)
target_include_directories(vask_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vask_core PUBLIC vask_dwarf debug_info smallprog_common opcodes zel quill ZLIB::ZLIB
                      ${CMAKE_DL_LIBS})

add_executable(vask vask.cc)
target_link_libraries(vask PRIVATE vask_core)
set_target_properties(vask PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
