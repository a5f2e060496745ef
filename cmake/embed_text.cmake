# Compiles text files (page scripts kept as .js files) into the program as string constants:
# veyrola_embed_text(<symbol> <file>) defines `extern const std::string_view <symbol>;` in the
# namespace veyrola::embedded. The build re-reads a file when it changes.
set(VEYROLA_TEXT_SOURCES "")
function(veyrola_embed_text symbol file)
  set(input ${CMAKE_SOURCE_DIR}/${file})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} content)
  set(out ${CMAKE_BINARY_DIR}/generated/text/${symbol}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"#include <string_view>\nnamespace veyrola::embedded {\nextern const std::string_view ${symbol};\nconst std::string_view ${symbol} = R\"VYRTEXT(@content@)VYRTEXT\";\n}\n" @ONLY)
  set(VEYROLA_TEXT_SOURCES ${VEYROLA_TEXT_SOURCES} ${out} PARENT_SCOPE)
endfunction()
