# The page: built with Vite from web/ into the build folder, then embedded
# Brotli-compressed into the program by tools/embed_web.
set(KORVAL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(KORVAL_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(KORVAL_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)

file(GLOB_RECURSE KORVAL_WEB_SOURCES CONFIGURE_DEPENDS
  ${KORVAL_WEB_DIR}/src/*.js ${KORVAL_WEB_DIR}/src/*.vue ${KORVAL_WEB_DIR}/src/*.css
  ${KORVAL_WEB_DIR}/public/*)
list(FILTER KORVAL_WEB_SOURCES EXCLUDE REGEX "\\.test\\.js$")

if(KORVAL_BUILD_WEB)
  add_custom_command(
    OUTPUT ${KORVAL_WEB_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env KORVAL_WEB_OUT=${KORVAL_WEB_DIST} KORVAL_SERVER_URL=${KORVAL_SERVER_URL}
            npx --no-install vite build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${KORVAL_WEB_STAMP}
    WORKING_DIRECTORY ${KORVAL_WEB_DIR}
    DEPENDS ${KORVAL_WEB_SOURCES} ${KORVAL_WEB_DIR}/index.html ${KORVAL_WEB_DIR}/vite.config.js
            ${KORVAL_WEB_DIR}/tailwind.config.js ${KORVAL_WEB_DIR}/package-lock.json
    COMMENT "Building the page with Vite"
    VERBATIM)
  # A target of its own: the commands of a target wait for everything the
  # target depends on, so in korval_embedded's the page waited for
  # embed_web's compile, late in a build from nothing, and the program's
  # link waited for the page.
  add_custom_target(korval_web DEPENDS ${KORVAL_WEB_STAMP})
endif()

set(KORVAL_EMBED_S ${CMAKE_BINARY_DIR}/generated/embedded_files.S)
set(KORVAL_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_table.cpp)
add_custom_command(
  OUTPUT ${KORVAL_EMBED_S} ${KORVAL_EMBED_CPP}
  COMMAND embed_web ${KORVAL_WEB_DIST} ${CMAKE_BINARY_DIR}/generated/br ${KORVAL_EMBED_S} ${KORVAL_EMBED_CPP}
  DEPENDS embed_web ${KORVAL_WEB_STAMP}
  COMMENT "Embedding the page's files"
  VERBATIM)
add_custom_target(korval_embedded DEPENDS ${KORVAL_EMBED_S} ${KORVAL_EMBED_CPP})
if(KORVAL_BUILD_WEB)
  add_dependencies(korval_embedded korval_web)
endif()
