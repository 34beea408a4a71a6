# Settings every target of the project shares: one INTERFACE target with the warnings and the
# Qt strictness, compiler caching, and precompiled headers.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Precompiled headers are only cacheable with these sloppiness settings.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
endif()

add_library(vostrel_common INTERFACE)
# Everything may use coroutines and ordered JSON; the precompiled header carries both.
target_link_libraries(vostrel_common INTERFACE QCoro6::Core nlohmann_json::nlohmann_json)
target_compile_options(vostrel_common INTERFACE
  -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wold-style-cast)
if(VOSTREL_WERROR)
  target_compile_options(vostrel_common INTERFACE -Werror)
endif()
target_compile_definitions(vostrel_common INTERFACE
  QT_NO_KEYWORDS
  QT_NO_FOREACH
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)

set(VOSTREL_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/pch/vostrel_pch.h)

# vostrel_add_layer(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per layer, linking only the layers below it; the layer_check test fails on an
# include that points up the list (cmake/check_layers.py holds the rules).
function(vostrel_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vostrel_common ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  vostrel_use_pch(${name})
endfunction()

function(vostrel_use_pch target)
  target_precompile_headers(${target} PRIVATE ${VOSTREL_PCH_HEADER})
endfunction()
