# cmake -P script: fills the success page template and writes it as a C++ string constant with
# CR LF line ends (and the filled page beside it, for looking at).
# The page must stand on its own: a font or picture that cannot be made stops the build rather
# than ship an empty data URI.
function(data_of file out_var)
  if(file STREQUAL "" OR NOT EXISTS "${file}")
    message(FATAL_ERROR "success page: ${out_var} is missing (\"${file}\"); run scripts/setup")
  endif()
  execute_process(COMMAND base64 -w0 ${file} OUTPUT_VARIABLE b64 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "base64 of ${file} failed")
  endif()
  set(${out_var} "${b64}" PARENT_SCOPE)
endfunction()

data_of("${FONT600}" POPPINS_600)
data_of("${FONT900}" POPPINS_900)
data_of("${MASCOT}" MASCOT_PNG)
data_of("${WORDMARK}" WORDMARK_PNG)
file(READ ${TEMPLATE} page)
string(CONFIGURE "${page}" page @ONLY)
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE ${OUT_HTML} "${page}")

string(REPLACE "\\" "\\\\" lit "${page}")
string(REPLACE "\"" "\\\"" lit "${lit}")
string(REPLACE "\r\n" "\\r\\n\"\n\"" lit "${lit}")
file(WRITE ${OUT} "// Generated from src/services/login_success.html.in; do not edit.\n#include \"services/success_page.hpp\"\nnamespace veyrola::embedded {\nconst std::string_view login_success_page = \"${lit}\";\n}\n")
