# The object-file dumper: driver, symbol tables, line displays and
# disassembly, with the DWARF displays from the vask_dwarf library.
add_executable(vask vask.cc vask-symbols.cc vask-displays.cc vask-disasm.cc)
target_link_libraries(vask PRIVATE vask_dwarf smallprog_common opcodes zel quill ZLIB::ZLIB
                      ${CMAKE_DL_LIBS})
set_target_properties(vask PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
