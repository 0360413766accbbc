# What the build chooses for the platform: the platform form compiled into
# the library (MORVANE_PLATFORM_SOURCES: threads, events, pauses) and the
# platform's own driver (morvane_native_driver, one target that the library
# and the command-line tool both link):
#
#   Windows                  platform_win32.cpp, the kernel driver (native_win32.cpp)
#   elsewhere, libusb found  platform_posix.cpp, the libusb driver (native_libusb.cpp, usb_*.cpp)
#   elsewhere, no libusb     platform_posix.cpp, the no-device driver (no_device_driver.cpp)
set(morvane_platform_dir ${CMAKE_CURRENT_SOURCE_DIR}/platform)
set(MORVANE_PLATFORM_SOURCES ${morvane_platform_dir}/counters.cpp ${morvane_platform_dir}/driver.cpp)
set(MORVANE_HAVE_LIBUSB OFF CACHE INTERNAL "The platform driver uses libusb-1.0")
if(WIN32)
  list(APPEND MORVANE_PLATFORM_SOURCES ${morvane_platform_dir}/platform_win32.cpp)
  add_library(morvane_native_driver STATIC ${morvane_platform_dir}/native_win32.cpp)
else()
  list(APPEND MORVANE_PLATFORM_SOURCES ${morvane_platform_dir}/platform_posix.cpp)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBUSB QUIET IMPORTED_TARGET libusb-1.0)
  endif()
  if(LIBUSB_FOUND)
    message(STATUS "Instrument driver: libusb-1.0 ${LIBUSB_VERSION}")
    set(MORVANE_HAVE_LIBUSB ON CACHE INTERNAL "The platform driver uses libusb-1.0")
    add_library(morvane_native_driver STATIC ${morvane_platform_dir}/usb_libusb.cpp
                                             ${morvane_platform_dir}/usb_read_ahead.cpp
                                             ${morvane_platform_dir}/native_libusb.cpp)
    target_link_libraries(morvane_native_driver PUBLIC PkgConfig::LIBUSB)
  else()
    message(STATUS "Instrument driver: libusb-1.0 not found, the platform driver finds no instrument")
    add_library(morvane_native_driver STATIC ${morvane_platform_dir}/no_device_driver.cpp)
  endif()
endif()
target_include_directories(morvane_native_driver PUBLIC ${morvane_platform_dir} ${CMAKE_CURRENT_SOURCE_DIR}
                                                        ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(morvane_native_driver PRIVATE morvane_common)
morvane_warnings(morvane_native_driver)
