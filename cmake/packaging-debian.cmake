# Debian packages, one per install component:
#   runtime     -> libmorvane0      the three shared libraries and the udev rule
#   development -> libmorvane-dev   headers, CMake package, pkg-config files, .so links
#   tools       -> morvane-tools    the morvane tool, its manual page, the live view's page
#   python      -> python3-morvane  the Python module for the system's python3
# Configure with CMAKE_INSTALL_PREFIX=/usr (the "package" preset), so the
# libraries go to the multiarch folder and the module to Debian's Python path.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description below starts with a summary line of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on other packages' libraries come from the binaries.  Ours are
# not installed while packaging, so dpkg-shlibdeps finds them in the build
# tree, and each package names the libmorvane0 it was built with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file tells other packages' builds which package a soname is in.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/sim
                                                ${PROJECT_BINARY_DIR}/kxsoft)
set(morvane_runtime_package libmorvane${PROJECT_VERSION_MAJOR})
set(morvane_exact_runtime "${morvane_runtime_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${morvane_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "hardware-access library of a USB oscilloscope
Morvane gives host programs the 53 C functions that find a four-channel USB
digital storage oscilloscope, set up and run captures, read them out,
maintain the instrument and drive its DDS signal generator.
.
This package holds the library (libmorvane), its post-processing library
(libKXSoftDll), the simulated instrument for testing hosts without hardware
(libmorvane_sim) and a udev rule that gives the user at the seat access.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmorvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${morvane_exact_runtime}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "hardware-access library of a USB oscilloscope (development files)
Morvane gives host programs the 53 C functions that find a four-channel USB
digital storage oscilloscope, set up and run captures, read them out,
maintain the instrument and drive its DDS signal generator.
.
This package holds the C headers, the CMake package (find_package(Morvane))
and the pkg-config files (morvane, morvane-sim).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME morvane-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${morvane_exact_runtime}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool for a USB oscilloscope
The morvane tool lists the instruments, captures records to CSV, PNG and SVG,
watches scan and roll modes in the terminal, drives the DDS generator and
reads and writes the calibration, flash and network settings.  With no
instrument attached it uses the simulated one.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-morvane)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, ${morvane_exact_runtime}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst
                                              ${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for a USB oscilloscope
The morvane module wraps the 53 functions of the Morvane library one to one
through ctypes and adds a layer in volts/div and time/div: captures as numpy
arrays, scan and roll iterators, the generator and the maintenance calls,
and the simulated instrument.")

# Each package's copyright and changelog, as Debian wants them in its doc folder.
string(TIMESTAMP MORVANE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime development tools python)
  string(TOUPPER ${component} upper)
  set(MORVANE_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(docdir ${PROJECT_BINARY_DIR}/package/doc/${MORVANE_DEB_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${docdir}/changelog @ONLY)
  file(REMOVE ${docdir}/changelog.gz)
  execute_process(COMMAND gzip -9n ${docdir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${docdir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MORVANE_DEB_PACKAGE} COMPONENT ${component})
endforeach()
