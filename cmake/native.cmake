# Native (Linux) build: the portable code, the in-memory Windows, unit tests, end-to-end driver.
option(KESTREL_SANITIZE "Build unit tests with AddressSanitizer and UndefinedBehaviorSanitizer" ON)

if(KESTREL_SANITIZE)
  set(KESTREL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(kestrel_core PRIVATE ${KESTREL_SANITIZER_FLAGS})
  target_link_options(kestrel_core PUBLIC ${KESTREL_SANITIZER_FLAGS})
endif()

find_package(GTest REQUIRED)
enable_testing()

file(GLOB KESTREL_FAKE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fake/*.cpp)
add_library(kestrel_fake STATIC ${KESTREL_FAKE_SOURCES})
target_link_libraries(kestrel_fake PUBLIC kestrel_core)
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
