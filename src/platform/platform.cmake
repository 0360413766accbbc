# The platform's own instrument driver on Linux (and other POSIX systems) is
# built on libusb-1.0 when pkg-config finds it; without it the build still
# works and the platform driver finds no instrument.
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBUSB QUIET IMPORTED_TARGET libusb-1.0)
  endif()
  if(LIBUSB_FOUND)
    message(STATUS "Instrument driver: libusb-1.0 ${LIBUSB_VERSION}")
    set(MORVANE_HAVE_LIBUSB ON CACHE INTERNAL "The platform driver uses libusb-1.0")
    target_compile_definitions(morvane_objects PUBLIC MORVANE_HAVE_LIBUSB=1)
    target_link_libraries(morvane_objects PRIVATE PkgConfig::LIBUSB)
    target_link_libraries(morvane PRIVATE PkgConfig::LIBUSB)
    target_compile_definitions(morvane_static PUBLIC MORVANE_HAVE_LIBUSB=1)
    target_link_libraries(morvane_static PUBLIC PkgConfig::LIBUSB)
    # The same driver on its own, for a host that wraps the platform's driver
    # (the command-line tool's --trace) and so needs a table of its own.
    add_library(morvane_usb_driver STATIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/usb_libusb.cpp
                                          ${CMAKE_CURRENT_SOURCE_DIR}/platform/usb_read_ahead.cpp)
    target_include_directories(morvane_usb_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform ${CMAKE_CURRENT_SOURCE_DIR}
                                                         ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(morvane_usb_driver PUBLIC MORVANE_HAVE_LIBUSB=1)
    target_link_libraries(morvane_usb_driver PUBLIC PkgConfig::LIBUSB)
    morvane_warnings(morvane_usb_driver)
  else()
    message(STATUS "Instrument driver: libusb-1.0 not found, the platform driver finds no instrument")
    set(MORVANE_HAVE_LIBUSB OFF CACHE INTERNAL "The platform driver uses libusb-1.0")
  endif()
endif()
