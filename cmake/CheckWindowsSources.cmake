# Compiles the Windows platform files with the Windows toolchain (syntax and types only), so a
# mistake there shows on Linux before anyone builds on Windows.
file(GLOB files ${SOURCE_DIR}/src/platform/win/*.cpp)
foreach(file IN LISTS files)
  execute_process(
    COMMAND ${MINGW_CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I${SOURCE_DIR}/src ${file}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${file} does not compile for Windows")
  endif()
endforeach()
