# Configures and builds the fuzzer with clang in its own directory, then runs it for SECONDS
# seconds on a copy of the seed corpus. Fails on the first crash or broken check.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCLANG_CXX=... -DSECONDS=60 -P RunFuzzer.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/fuzz -B ${WORK_DIR}/build -G Ninja
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${CLANG_CXX} -DVOSTREL_SOURCE_DIR=${SOURCE_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer could not be configured")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j2 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer could not be built")
endif()
file(REMOVE_RECURSE ${WORK_DIR}/corpus)
file(COPY ${SOURCE_DIR}/tests/fuzz/corpus/ DESTINATION ${WORK_DIR}/corpus)
execute_process(
  COMMAND ${WORK_DIR}/build/local_ingest_request_fuzzer -max_total_time=${SECONDS} -max_len=2048
          -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 ${WORK_DIR}/corpus
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (result ${result}); the crashing input is in ${WORK_DIR}")
endif()
