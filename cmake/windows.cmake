# Windows build (mingw-w64): the launcher executable and the Windows test tools.

# CMake's own Release default is -O3; the launcher is built with -O2.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# Every Windows program here is a windowless GUI-subsystem program with a wide entry point,
# linked statically so that no libstdc++, libgcc or winpthread DLL has to lie beside it.
set(KESTREL_WIN32_LINK_OPTIONS -mwindows -municode -static -s
  -Wl,--dynamicbase,--nxcompat,--high-entropy-va)

# windres is run directly: the resource object must be COFF and the script read as UTF-8.
set(KESTREL_RESOURCE_OBJECT ${PROJECT_BINARY_DIR}/kestrel_resources.o)
add_custom_command(
  OUTPUT ${KESTREL_RESOURCE_OBJECT}
  COMMAND ${CMAKE_RC_COMPILER} -O coff -c 65001 -I ${PROJECT_SOURCE_DIR}/resources
          -I ${PROJECT_BINARY_DIR}/generated
          -i ${PROJECT_SOURCE_DIR}/resources/kestrel.rc -o ${KESTREL_RESOURCE_OBJECT}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/kestrel.rc ${PROJECT_SOURCE_DIR}/resources/kestrel.ico
          ${KESTREL_VERSION_HEADER}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/resources
  COMMENT "Compiling the launcher's resources"
  VERBATIM)

# The real interface to Windows, a layer of its own beside the launcher: it sees the platform's
# headers, never the launcher's. Test programs use it too.
file(GLOB KESTREL_WIN32_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
add_library(kestrel_win32 STATIC ${KESTREL_WIN32_SOURCES})
kestrel_layer_headers(kestrel_win32 platform/win32)
target_link_libraries(kestrel_win32 PUBLIC kestrel_platform)
target_compile_options(kestrel_win32 PRIVATE ${KESTREL_WARNINGS})

# The entry point is the one place that sees both the launcher and the Win32 layer.
add_executable(VelmoraKestrel ${PROJECT_SOURCE_DIR}/main/entry.cpp ${KESTREL_RESOURCE_OBJECT})
target_link_libraries(VelmoraKestrel PRIVATE kestrel_launcher kestrel_win32)
target_compile_options(VelmoraKestrel PRIVATE ${KESTREL_WARNINGS})
target_link_options(VelmoraKestrel PRIVATE ${KESTREL_WIN32_LINK_OPTIONS})

# Checks of the Win32 implementation against the real system (tests/win32/NAME.cpp): console
# programs with a narrow main, run under Wine by the end-to-end tests.
file(GLOB KESTREL_WIN32_CHECK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/*.cpp)
foreach(check_source ${KESTREL_WIN32_CHECK_SOURCES})
  get_filename_component(check_name ${check_source} NAME_WE)
  add_executable(${check_name} ${check_source})
  target_link_libraries(${check_name} PRIVATE kestrel_win32)
  target_include_directories(${check_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${check_name} PRIVATE ${KESTREL_WARNINGS})
  target_link_options(${check_name} PRIVATE -static -s)
endforeach()

# The contract of the interface to Windows (tests/contract/*_contract.cpp) on the Win32 layer:
# a console program with GoogleTest, built here from Debian's sources (libgtest-dev), that the
# end-to-end tests run under Wine. Its child is the stand-in runtime.
set(KESTREL_GTEST_SOURCE_DIR /usr/src/googletest/googletest
    CACHE PATH "GoogleTest's sources, built with the Windows toolchain for the contract program")
set(gtest_disable_pthreads ON CACHE BOOL "GoogleTest without pthreads" FORCE)
add_subdirectory(${KESTREL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
file(GLOB KESTREL_CONTRACT_CASES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/contract/*_contract.cpp)
add_executable(contract_test ${KESTREL_CONTRACT_CASES} ${PROJECT_SOURCE_DIR}/tests/contract/win32_world.cpp)
target_link_libraries(contract_test PRIVATE kestrel_win32 gtest gtest_main)
target_include_directories(contract_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(contract_test PRIVATE ${KESTREL_WARNINGS})
target_link_options(contract_test PRIVATE -static -s)

# Test tools: one program per file, run under Wine by the end-to-end tests.
file(GLOB KESTREL_TOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/tools/*.cpp)
foreach(tool_source ${KESTREL_TOOL_SOURCES})
  get_filename_component(tool_name ${tool_source} NAME_WE)
  add_executable(${tool_name} ${tool_source})
  target_include_directories(${tool_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${tool_name} PRIVATE ${KESTREL_WARNINGS})
  target_compile_definitions(${tool_name} PRIVATE UNICODE _UNICODE)
  target_link_options(${tool_name} PRIVATE ${KESTREL_WIN32_LINK_OPTIONS})
endforeach()
add_dependencies(contract_test javaw_standin)
if(TARGET resource_probe)
  target_link_libraries(resource_probe PRIVATE version)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/bench.cmake)
