# The dumper's DWARF displays: the framework, the unit walk, attribute values,
# location expressions and the section displays, as one static library.
file(GLOB vask_dwarf_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/dwarf-*.cc)
add_library(vask_dwarf STATIC ${vask_dwarf_sources})
target_include_directories(vask_dwarf PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(vask_dwarf PUBLIC smallprog_common zel quill)

