# liblumen.a: the whole library as one relocatable object. A static link takes an
# archive's members only for the symbols the program asks for, and nothing asks for the
# objects whose load-time constructors register the board's lights; as one object they
# come with the first call the program makes, as they do with liblumen.so. The C++
# runtime the objects need is named in the package (below) and in lumen.pc's
# Libs.private, so that a C program links it too.
set(LUMEN_STATIC_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/lumen_static.o)
separate_arguments(lumen_static_flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
add_custom_command(
  OUTPUT ${LUMEN_STATIC_OBJECT}
  COMMAND ${CMAKE_CXX_COMPILER} ${lumen_static_flags} -r -nostdlib -o ${LUMEN_STATIC_OBJECT}
          ${LUMEN_OBJECTS}
  DEPENDS ${LUMEN_OBJECTS}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Joining the library's objects into one for liblumen.a")
add_library(lumen_static STATIC ${LUMEN_STATIC_OBJECT})
# The objects are other targets' outputs: those targets build first, or a fresh build
# finds no rule for them.
foreach(area IN LISTS LUMEN_AREAS)
  if(TARGET lumen_${area})
    add_dependencies(lumen_static lumen_${area})
  endif()
endforeach()
set_target_properties(lumen_static PROPERTIES LINKER_LANGUAGE CXX)
# The C++ runtime, for consumers whose linker is the C compiler's.
set(LUMEN_STATIC_RUNTIME stdc++ m)
target_link_libraries(lumen_static INTERFACE ${LUMEN_STATIC_RUNTIME})
