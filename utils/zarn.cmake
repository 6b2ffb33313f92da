# The symbol lister.
add_executable(zarn zarn.cc)
target_link_libraries(zarn PRIVATE smallprog_common zel quill ZLIB::ZLIB ${CMAKE_DL_LIBS})
set_target_properties(zarn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
