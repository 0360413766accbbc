# 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MORVANE_MINGW_TRIPLET i686-w64-mingw32)
# Double arithmetic in SSE2 registers: the x87 unit would keep 80-bit
# intermediates, and the level codes are defined by double-precision
# rounding (a calibrated offset would come out one code low).  Every CPU
# that runs a current 32-bit Windows has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
