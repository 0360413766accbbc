# GoogleTest for a cross build: compiled from Debian's source package
# (googletest) with the target's compiler, as static libraries, under the
# names that find_package(GTest) gives on a native build.
set(MORVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree for cross builds")

if(NOT TARGET gtest)
  if(NOT EXISTS ${MORVANE_GTEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "no GoogleTest source in ${MORVANE_GTEST_SOURCE} (install googletest)")
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${MORVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
