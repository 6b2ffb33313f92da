# The copier, and the same sources built with the stripping personality.
set(morx_sources morx.cc morx-copy.cc morx-file.cc)
foreach(program morx rovaz)
  add_executable(${program} ${morx_sources})
  target_link_libraries(${program} PRIVATE debug_info smallprog_common zel quill ZLIB::ZLIB ${CMAKE_DL_LIBS})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endforeach()
target_compile_definitions(rovaz PRIVATE MORX_IS_ROVAZ=1)
