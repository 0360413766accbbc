# Run by CTest (see CMakeLists.txt): install, check what landed, then build and
# run the consumer through find_package and through pkg-config.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(config_args "")
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

# The libraries' directory as the install chose it (lib, lib64 or a multiarch folder).
file(GLOB_RECURSE config_file ${prefix}/*/MorvaneConfig.cmake)
if(NOT config_file)
  message(FATAL_ERROR "no MorvaneConfig.cmake under ${prefix}")
endif()
get_filename_component(libdir ${config_file} DIRECTORY)
get_filename_component(libdir ${libdir}/../.. ABSOLUTE)

foreach(file include/morvane/morvane.h include/morvane/morvane_driver.h include/morvane/KXSoftDll.h
             include/morvane/morvane_sim.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file pkgconfig/morvane.pc pkgconfig/morvane-sim.pc cmake/Morvane/MorvaneConfigVersion.cmake)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "not installed: ${libdir}/${file}")
  endif()
endforeach()

# The tool must start from the prefix with no help from the loader's path.
if(TOOL)
  if(NOT EXISTS ${prefix}/bin/${TOOL})
    message(FATAL_ERROR "the command-line tool is not installed as bin/${TOOL}")
  endif()
  run(${prefix}/bin/${TOOL} --help)
  message(STATUS "consumer: installed tool runs")
endif()
# The udev rules land in a udev/rules.d folder of the prefix (unless the
# build was told an absolute folder such as /etc/udev/rules.d).
file(GLOB udev_rules ${SOURCE_DIR}/udev/*.rules)
if(udev_rules AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  foreach(rule ${udev_rules})
    get_filename_component(name ${rule} NAME)
    file(GLOB_RECURSE installed ${prefix}/*/udev/rules.d/${name})
    if(NOT installed)
      message(FATAL_ERROR "the udev rule ${name} is not installed under ${prefix}")
    endif()
  endforeach()
endif()

# 1. find_package(Morvane) from a project of its own.
set(build ${WORK_DIR}/cmake-build)
set(build_type_arg "")
if(CONFIG)
  set(build_type_arg -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
# The consumer is built with the flags of this build, so a sanitizer build's
# runtime comes first in the consumer as it must.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix} -DEXPECTED_VERSION=${VERSION} ${build_type_arg})
run(${CMAKE_COMMAND} --build ${build} ${config_args})
file(GLOB_RECURSE consumer ${build}/consumer ${build}/consumer.exe)
if(NOT consumer)
  message(FATAL_ERROR "the consumer was not built in ${build}")
endif()
list(GET consumer 0 consumer)
run(${consumer})
message(STATUS "find_package: ${run_output}")

# 2. pkg-config, with the compiler driven by hand as a Makefile would.
if(PKG_CONFIG AND NOT CMAKE_HOST_WIN32)
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run(${PKG_CONFIG} --exact-version=${VERSION} morvane)
  run(${PKG_CONFIG} --cflags --libs morvane-sim)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  run(${PKG_CONFIG} --variable=libdir morvane)
  string(STRIP "${run_output}" pc_libdir)
  separate_arguments(build_flags UNIX_COMMAND "${C_FLAGS} ${LINKER_FLAGS}")
  run(${C_COMPILER} ${build_flags} ${CONSUMER_DIR}/consumer.c -o ${WORK_DIR}/consumer-pc ${flags}
      -Wl,-rpath,${pc_libdir})
  run(${WORK_DIR}/consumer-pc)
  message(STATUS "pkg-config: ${run_output}")
else()
  message(STATUS "pkg-config: not found, that way not tried")
endif()

message(STATUS "consumer: all ways passed")
