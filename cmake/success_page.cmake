# The sign-in success page: one self-contained HTML text compiled into the program. Its fonts (the
# control page's Poppins 600/900 faces) and pictures (reduced copies of the control page's mascot
# and wordmark) are inlined as data URIs at build time, so the page loads nothing else.
set(VEYROLA_POPPINS_DIR "${CMAKE_SOURCE_DIR}/frontend/node_modules/@fontsource/poppins/files"
    CACHE PATH "Folder holding the Poppins WOFF2 files of @fontsource/poppins")
set(VEYROLA_MASCOT_PICTURE "${CMAKE_SOURCE_DIR}/frontend/src/assets/mascot-3d-glasses.png"
    CACHE FILEPATH "The control page's mascot picture")
set(VEYROLA_WORDMARK_PICTURE "${CMAKE_SOURCE_DIR}/frontend/src/assets/vyr-logo.png"
    CACHE FILEPATH "The control page's wordmark picture")

find_program(VEYROLA_CONVERT NAMES convert)
set(_page_dir ${CMAKE_BINARY_DIR}/generated/success_page)
file(MAKE_DIRECTORY ${_page_dir})

set(_font600 "${VEYROLA_POPPINS_DIR}/poppins-latin-600-normal.woff2")
set(_font900 "${VEYROLA_POPPINS_DIR}/poppins-latin-900-normal.woff2")
set(_inputs "")
foreach(f _font600 _font900)
  if(NOT EXISTS "${${f}}")
    message(FATAL_ERROR "success page: ${${f}} not found (run scripts/setup)")
  else()
    list(APPEND _inputs "${${f}}")
  endif()
endforeach()

# Reduced copies of the pictures at the page's sizes.
function(_veyrola_reduce source size out_var)
  get_filename_component(name ${source} NAME_WE)
  set(out ${_page_dir}/${name}-${size}.png)
  if(EXISTS "${source}" AND VEYROLA_CONVERT)
    add_custom_command(OUTPUT ${out}
      COMMAND ${VEYROLA_CONVERT} ${source} -resize ${size}! -strip -define png:color-type=6 ${out}
      DEPENDS ${source} VERBATIM)
    set(${out_var} ${out} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "success page: ${source} not found or ImageMagick missing")
  endif()
endfunction()
_veyrola_reduce("${VEYROLA_MASCOT_PICTURE}" 640x583 _mascot)
_veyrola_reduce("${VEYROLA_WORDMARK_PICTURE}" 700x179 _wordmark)
list(APPEND _inputs ${_mascot} ${_wordmark})

string(REGEX REPLACE "^[a-z]+://" "" _site_domain "${VEYROLA_SITE_URL}")
string(REGEX REPLACE "/.*$" "" _site_domain "${_site_domain}")
string(TOUPPER "${_site_domain}" _site_domain)

set(_page_cpp ${_page_dir}/login_success_page.cpp)
add_custom_command(OUTPUT ${_page_cpp}
  COMMAND ${CMAKE_COMMAND}
    -DTEMPLATE=${CMAKE_SOURCE_DIR}/src/services/login_success.html.in
    -DFONT600=${_font600} -DFONT900=${_font900} -DMASCOT=${_mascot} -DWORDMARK=${_wordmark}
    -DSITE_URL=${VEYROLA_SITE_URL} -DDASHBOARD_URL=${VEYROLA_DASHBOARD_URL} -DSITE_DOMAIN=${_site_domain}
    -DOUT=${_page_cpp} -DOUT_HTML=${_page_dir}/login_success.html
    -P ${CMAKE_SOURCE_DIR}/cmake/make_success_page.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/services/login_success.html.in ${CMAKE_SOURCE_DIR}/cmake/make_success_page.cmake ${_inputs}
  VERBATIM)
list(APPEND VEYROLA_GENERATED_SOURCES ${_page_cpp})
