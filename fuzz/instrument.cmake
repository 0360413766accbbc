# Instruments the whole build for the libFuzzer targets: coverage for the
# fuzzer, AddressSanitizer and UndefinedBehaviorSanitizer for what it finds.
# Included from the top-level CMakeLists.txt before any target is defined.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "MORVANE_BUILD_FUZZERS needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
set(MORVANE_FUZZ_FLAGS "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g")
string(APPEND CMAKE_CXX_FLAGS " ${MORVANE_FUZZ_FLAGS}")
string(APPEND CMAKE_C_FLAGS " ${MORVANE_FUZZ_FLAGS}")
# The sanitizer runtime lives in each fuzzer executable, so the shared
# libraries leave its symbols to be resolved when they are loaded.
string(REPLACE " -Wl,--no-undefined" "" CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS}")
