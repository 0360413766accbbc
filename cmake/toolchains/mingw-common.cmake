# Shared part of the mingw-w64 toolchains (Debian's g++-mingw-w64-i686 and
# g++-mingw-w64-x86-64).  MORVANE_MINGW_TRIPLET names the target before this
# file is included.
#
# The posix thread model is used: its libstdc++ has std::thread, std::mutex
# and friends (the win32 model of GCC 12 has none of them), and its
# winpthreads runtime links statically like libgcc and libstdc++, so the
# DLLs import nothing but system DLLs and KXSoftDll.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MORVANE_MINGW_TRIPLET}-objdump)
set(CMAKE_DLLTOOL ${MORVANE_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything the compiler brings (libgcc, libstdc++, winpthreads) goes into
# each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs and DLLs side by side, so a program finds the DLLs it loads.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Test programs run under Wine, through a launcher that tries again when
# Wine itself could not start the program.
find_program(MORVANE_WINE NAMES wine)
if(MORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env MORVANE_WINE_LOADER=${MORVANE_WINE}
                                    ${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run)
endif()

# GoogleTest is built from Debian's source package for the target.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest)
