# Native (Linux) build: the portable code, the in-memory Windows, unit tests, end-to-end driver.
option(KESTREL_SANITIZE "Build unit tests with AddressSanitizer and UndefinedBehaviorSanitizer" ON)

if(KESTREL_SANITIZE)
  set(KESTREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  foreach(layer kestrel_platform kestrel_launcher)
    target_compile_options(${layer} PRIVATE ${KESTREL_SANITIZER_FLAGS})
  endforeach()
  target_link_options(kestrel_platform PUBLIC ${KESTREL_SANITIZER_FLAGS})
endif()

find_package(GTest REQUIRED)
enable_testing()

file(GLOB KESTREL_FAKE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fake/*.cpp)
add_library(kestrel_fake STATIC ${KESTREL_FAKE_SOURCES})
target_link_libraries(kestrel_fake PUBLIC kestrel_launcher)
target_include_directories(kestrel_fake PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(kestrel_fake PRIVATE ${KESTREL_WARNINGS})
if(KESTREL_SANITIZE)
  target_compile_options(kestrel_fake PRIVATE ${KESTREL_SANITIZER_FLAGS})
endif()

# One executable per unit-test file, so each area builds and runs on its own.
file(GLOB KESTREL_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*_test.cpp)
foreach(test_source ${KESTREL_UNIT_TESTS})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE kestrel_fake GTest::gtest GTest::gtest_main)
  target_compile_options(${test_name} PRIVATE ${KESTREL_WARNINGS})
  if(KESTREL_SANITIZE)
    target_compile_options(${test_name} PRIVATE ${KESTREL_SANITIZER_FLAGS})
  endif()
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES LABELS unit)
endforeach()

# The contract of the interface to Windows (tests/contract/*_contract.cpp) on the fake. The
# windows preset builds the same cases on the Win32 layer, and the end-to-end tests run them
# under Wine.
file(GLOB KESTREL_CONTRACT_CASES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/contract/*_contract.cpp)
add_executable(contract_test ${KESTREL_CONTRACT_CASES} ${PROJECT_SOURCE_DIR}/tests/contract/fake_world.cpp)
target_link_libraries(contract_test PRIVATE kestrel_fake GTest::gtest GTest::gtest_main)
target_compile_options(contract_test PRIVATE ${KESTREL_WARNINGS})
if(KESTREL_SANITIZE)
  target_compile_options(contract_test PRIVATE ${KESTREL_SANITIZER_FLAGS})
endif()
add_test(NAME contract_test COMMAND contract_test)
set_tests_properties(contract_test PROPERTIES LABELS unit)

# Fuzz targets (tests/fuzz/*_fuzz.cpp). With KESTREL_FUZZ (clang) libFuzzer drives them;
# otherwise each is built with its own main and runs its seed corpus tests/fuzz/corpus/<name>
# as a test. The fuzz preset builds them optimised (RelWithDebInfo), still under ASan and UBSan:
# unoptimised, the calls and comparison hooks of inline string code took most of each run.
option(KESTREL_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
# The plain models that the targets check against.
add_library(kestrel_fuzz_models STATIC ${PROJECT_SOURCE_DIR}/tests/fuzz/models.cpp)
target_include_directories(kestrel_fuzz_models PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(kestrel_fuzz_models PRIVATE ${KESTREL_WARNINGS})
if(KESTREL_SANITIZE)
  target_compile_options(kestrel_fuzz_models PRIVATE ${KESTREL_SANITIZER_FLAGS})
endif()
if(KESTREL_FUZZ)
  set(KESTREL_FUZZ_COVERAGE
      -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz-coverage-ignore.txt)
  # clang warns where gcc does not; the gcc builds keep every warning an error.
  foreach(layer kestrel_platform kestrel_launcher)
    target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link ${KESTREL_FUZZ_COVERAGE}
                                            -Wno-error)
  endforeach()
  # The fake and the models are not what is fuzzed: left without coverage, they neither steer
  # the fuzzer towards their own branches nor pay for the comparison hooks in their string work.
  target_compile_options(kestrel_fake PRIVATE -Wno-error)
  target_compile_options(kestrel_fuzz_models PRIVATE -Wno-error)
endif()
file(GLOB KESTREL_FUZZ_TARGETS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(fuzz_source ${KESTREL_FUZZ_TARGETS})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" corpus_name ${fuzz_name})
  add_executable(${fuzz_name} ${fuzz_source})
  target_link_libraries(${fuzz_name} PRIVATE kestrel_fake kestrel_fuzz_models)
  target_compile_options(${fuzz_name} PRIVATE ${KESTREL_WARNINGS})
  if(KESTREL_SANITIZE)
    target_compile_options(${fuzz_name} PRIVATE ${KESTREL_SANITIZER_FLAGS})
  endif()
  if(KESTREL_FUZZ)
    target_compile_definitions(${fuzz_name} PRIVATE KESTREL_LIBFUZZER)
    target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer ${KESTREL_FUZZ_COVERAGE} -Wno-error)
    target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  else()
    add_test(NAME ${fuzz_name}_corpus
             COMMAND ${fuzz_name} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${corpus_name})
    set_tests_properties(${fuzz_name}_corpus PROPERTIES LABELS fuzz)
  endif()
endforeach()

# End-to-end tests: the real executable under Wine. They drive Windows programs from outside,
# so they link neither the core nor the sanitizers.
set(KESTREL_WINDOWS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/windows
    CACHE PATH "Build tree of the windows preset, whose programs the end-to-end tests run")
find_program(KESTREL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(NOT KESTREL_MINGW_OBJDUMP)
  set(KESTREL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
endif()
# The Win32 checks that the windows preset builds from tests/win32/NAME.cpp, by name.
file(GLOB KESTREL_WIN32_CHECK_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/win32/*.cpp)
set(KESTREL_WIN32_CHECKS "")
foreach(check_source ${KESTREL_WIN32_CHECK_SOURCES})
  get_filename_component(check_name ${check_source} NAME_WE)
  string(APPEND KESTREL_WIN32_CHECKS "${check_name} ")
endforeach()
file(GLOB KESTREL_E2E_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/*.cpp)
if(KESTREL_E2E_SOURCES)
  add_executable(kestrel_e2e ${KESTREL_E2E_SOURCES})
  target_link_libraries(kestrel_e2e PRIVATE GTest::gtest)
  target_include_directories(kestrel_e2e PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(kestrel_e2e PRIVATE ${KESTREL_WARNINGS})
  target_compile_definitions(kestrel_e2e PRIVATE
    KESTREL_WINDOWS_BUILD_DIR="${KESTREL_WINDOWS_BUILD_DIR}"
    KESTREL_E2E_WORK_DIR="${PROJECT_BINARY_DIR}/e2e"
    KESTREL_MINGW_OBJDUMP="${KESTREL_MINGW_OBJDUMP}"
    KESTREL_WIN32_CHECKS="${KESTREL_WIN32_CHECKS}"
    KESTREL_NATIVE_CONTRACT="$<TARGET_FILE:contract_test>")
  add_test(NAME kestrel_e2e COMMAND kestrel_e2e)
  set_tests_properties(kestrel_e2e PROPERTIES LABELS e2e TIMEOUT 1800)
endif()
