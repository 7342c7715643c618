# Precompiled headers for the components (GCC builds). Parsing the JSON and
# formatting headers and the standard library took half of a component
# source's compile; each source now loads them parsed. One header is compiled
# (with korval_base's flags) and every other component reuses it: GCC takes
# it wherever the options that shape code match, and the definitions the
# components add (ASIO_STANDALONE, the version, built-in hosts) appear in
# none of these headers. A source still includes what it uses, and clang-tidy
# checks it without the forced include (tools/clang_tidy_changed.py).
# The compiler cache keeps these compiles only with the sloppiness `dev` sets
# (pch_defines, time_macros).
option(KORVAL_PRECOMPILED_HEADERS "Precompile the heavy common headers of the components (GCC)" ON)

set(KORVAL_PRECOMPILED_HEADERS_CXX
  <nlohmann/json.hpp> <fmt/format.h> <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <system_error> <thread> <vector>)

# korval_precompile_component_headers(<folder>...): every static library
# and program defined in the folders uses the shared precompiled header.
# GCC 12 loses, in a source compiled with the precompiled header, that code
# inlined from the standard headers is the system's, and reports its false
# -Warray-bounds findings in std::string's copies there (through
# PipedChild::LineRead and an optional signature): these sources read the
# headers themselves.
set(KORVAL_PRECOMPILED_HEADERS_SKIPPED ${PROJECT_SOURCE_DIR}/src/platform/piped_child.cpp
  ${PROJECT_SOURCE_DIR}/src/update/installer_signature.cpp)

function(korval_precompile_component_headers)
  if(NOT KORVAL_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  list(TRANSFORM KORVAL_PRECOMPILED_HEADERS_CXX PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM KORVAL_PRECOMPILED_HEADERS_CXX APPEND ">")
  target_precompile_headers(korval_base PRIVATE ${KORVAL_PRECOMPILED_HEADERS_CXX})
  foreach(folder ${ARGN})
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      # A loadable module is position-independent code, which the shared
      # header was not compiled as.
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      if(NOT target STREQUAL "korval_base")
        target_precompile_headers(${target} REUSE_FROM korval_base)
      endif()
      # The GTK and GLib packages compile with -pthread, which defines
      # _REENTRANT, and GCC refuses a precompiled header made without it
      # (-Winvalid-pch): every component is compiled so.
      target_compile_options(${target} PRIVATE -pthread)
      # Only C++ sources: a C file keeps its own headers, and is compiled
      # alone in a unity build (a unit of C sources would need a C header).
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.c$")
      get_target_property(source_dir ${target} SOURCE_DIR)
      list(TRANSFORM sources PREPEND "${source_dir}/")
      get_target_property(all_sources ${target} SOURCES)
      list(TRANSFORM all_sources PREPEND "${source_dir}/")
      foreach(skipped ${KORVAL_PRECOMPILED_HEADERS_SKIPPED})
        if(skipped IN_LIST all_sources)
          set_source_files_properties(${skipped} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
          SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
