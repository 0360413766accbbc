# Install rules: the libraries, their headers, the simulated bench, the
# command-line tool and the udev rule, plus a CMake package
# (find_package(Morvane) gives Morvane::morvane, Morvane::sim and
# Morvane::KXSoftDll) and pkg-config files (morvane.pc, morvane-sim.pc).
#
# Headers go to <prefix>/include/morvane/, as hidapi does, so a consumer
# writes #include "morvane.h" the same way inside and outside this tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morvane
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(MORVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/morvane)
# udev reads lib/udev/rules.d under the prefix, not the multiarch library folder.
set(MORVANE_UDEV_RULES_DIR lib/udev/rules.d
    CACHE STRING "Where the udev rule goes (relative to the prefix, or absolute such as /etc/udev/rules.d)")

set_target_properties(morvane PROPERTIES EXPORT_NAME morvane)
set_target_properties(morvane_sim PROPERTIES EXPORT_NAME sim)
set_target_properties(KXSoftDll PROPERTIES EXPORT_NAME KXSoftDll)

# An installed library finds the libraries it needs beside itself, so a prefix
# that is not on the loader's path still works without LD_LIBRARY_PATH.
if(APPLE)
  set(morvane_origin "@loader_path")
else()
  set(morvane_origin "$ORIGIN")
endif()
# A library directory the loader searches anyway (a /usr install, a Debian
# package) needs no run path, and Debian's rules forbid one there.
set(morvane_loader_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(FIND morvane_loader_dirs "${CMAKE_INSTALL_FULL_LIBDIR}" morvane_libdir_is_system)
if(morvane_libdir_is_system EQUAL -1)
  set_target_properties(morvane morvane_sim PROPERTIES INSTALL_RPATH "${morvane_origin}")
endif()

install(TARGETS morvane morvane_sim KXSoftDll
        EXPORT MorvaneTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${MORVANE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/morvane.h ${PROJECT_SOURCE_DIR}/include/morvane_driver.h
              ${PROJECT_SOURCE_DIR}/kxsoft/KXSoftDll.h ${PROJECT_SOURCE_DIR}/sim/morvane_sim.h
        DESTINATION ${MORVANE_INSTALL_INCLUDEDIR} COMPONENT development)

# The tool and everything that comes with it (its manual page, the live
# view's page files) form the "tools" component.
if(TARGET morvane_tool)
  if(morvane_libdir_is_system EQUAL -1)
    file(RELATIVE_PATH morvane_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(morvane_tool PROPERTIES INSTALL_RPATH "${morvane_origin}/${morvane_bin_to_lib}")
  endif()
  install(TARGETS morvane_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  include(${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)
endif()

# The module definitions, for Windows hosts whose tools make an import
# library of their own.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/src/morvane.def ${PROJECT_SOURCE_DIR}/kxsoft/KXSoftDll.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  file(GLOB morvane_udev_rules ${PROJECT_SOURCE_DIR}/udev/*.rules)
  if(morvane_udev_rules)
    install(FILES ${morvane_udev_rules} DESTINATION ${MORVANE_UDEV_RULES_DIR} COMPONENT runtime)
  endif()
endif()

# The CMake package.
install(EXPORT MorvaneTargets
        NAMESPACE Morvane::
        FILE MorvaneTargets.cmake
        DESTINATION ${MORVANE_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MorvaneConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/MorvaneConfig.cmake
                              INSTALL_DESTINATION ${MORVANE_INSTALL_CMAKEDIR}
                              PATH_VARS MORVANE_INSTALL_INCLUDEDIR)
# Within a major version the exports and records stay binary compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/MorvaneConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/MorvaneConfig.cmake
              ${PROJECT_BINARY_DIR}/package/MorvaneConfigVersion.cmake
        DESTINATION ${MORVANE_INSTALL_CMAKEDIR}
        COMPONENT development)

# pkg-config files.  The prefix is found from where the .pc file lies, so an
# installed tree (or one installed with --prefix or DESTDIR) can be moved as a
# whole; paths outside the prefix stay absolute.
file(RELATIVE_PATH morvane_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" morvane_pc_to_prefix "${morvane_pc_to_prefix}")
set(MORVANE_PC_PREFIX "\${pcfiledir}/${morvane_pc_to_prefix}")
function(morvane_pc_path out path)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${path}" PARENT_SCOPE)
  endif()
endfunction()
morvane_pc_path(MORVANE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
morvane_pc_path(MORVANE_PC_INCLUDEDIR "${MORVANE_INSTALL_INCLUDEDIR}")
foreach(pc morvane morvane-sim)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()

# The Python module states its version itself, for pip and for hosts that
# import it from the source tree; it must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/morvane/__init__.py morvane_python_version REGEX "^__version__ = ")
if(NOT morvane_python_version STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/morvane/__init__.py says ${morvane_python_version}, the project is ${PROJECT_VERSION}")
endif()

# The Python module, when asked for: python/morvane into a directory on the
# interpreter's path.  It finds the installed libraries on the loader's path
# or through MORVANE_LIBRARY_PATH.
option(MORVANE_INSTALL_PYTHON "Install the Python module" OFF)
# Pure Python: lib/, not the multiarch library folder (Debian's own place).
set(MORVANE_PYTHON_INSTALL_DIR lib/python3/dist-packages
    CACHE STRING "Where the Python module goes (relative to the prefix, or absolute)")
if(MORVANE_INSTALL_PYTHON)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/morvane
          DESTINATION ${MORVANE_PYTHON_INSTALL_DIR}
          COMPONENT python
          FILES_MATCHING PATTERN "*.py"
          PATTERN "__pycache__" EXCLUDE)
  # Tells the installed module where the libraries are, relative to itself.
  if(IS_ABSOLUTE "${MORVANE_PYTHON_INSTALL_DIR}")
    set(morvane_python_dir "${MORVANE_PYTHON_INSTALL_DIR}/morvane")
  else()
    set(morvane_python_dir "${CMAKE_INSTALL_PREFIX}/${MORVANE_PYTHON_INSTALL_DIR}/morvane")
  endif()
  file(RELATIVE_PATH MORVANE_PYTHON_TO_LIBDIR ${morvane_python_dir} ${CMAKE_INSTALL_FULL_LIBDIR})
  if(WIN32)
    file(RELATIVE_PATH MORVANE_PYTHON_TO_LIBDIR ${morvane_python_dir} ${CMAKE_INSTALL_FULL_BINDIR})
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/_installed.py.in ${PROJECT_BINARY_DIR}/package/_installed.py @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/_installed.py
          DESTINATION ${MORVANE_PYTHON_INSTALL_DIR}/morvane
          COMPONENT python)
endif()
