# The generic debugging model with its stabs reader, printers and writers,
# shared by the dumper (-g, -e) and the copier (--debugging).
add_library(debug_info STATIC debug.cc rddbg.cc rdcoff.cc ieee.cc ieee-types.cc stabs.cc prdbg.cc wrstabs.cc)
target_include_directories(debug_info PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(debug_info PUBLIC smallprog_common zel quill)
