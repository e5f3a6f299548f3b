# Benchmarks, run under Wine by scripts/bench-search, bench-recovery and bench-launch.

# What the launcher executable is made of, but its entry point: the benchmarks time the
# launcher's own code through the real Win32 layer. A new split of the libraries changes only
# this line.
add_library(kestrel_bench_libraries INTERFACE)
target_link_libraries(kestrel_bench_libraries INTERFACE kestrel_win32 kestrel_launcher)

# The tree benchmarks (tests/bench/NAME_bench.cpp): console programs, so that their report
# reaches the shell.
file(GLOB KESTREL_BENCH_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/bench/*_bench.cpp)
foreach(bench_source ${KESTREL_BENCH_SOURCES})
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_executable(${bench_name} ${bench_source})
  target_link_libraries(${bench_name} PRIVATE kestrel_bench_libraries)
  target_include_directories(${bench_name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${bench_name} PRIVATE ${KESTREL_WARNINGS})
  target_link_options(${bench_name} PRIVATE -municode -static -s)
endforeach()

# The floor of a whole launch: a windowless program built like the launcher, which only starts
# the child the launcher started.
add_executable(bare_launcher ${PROJECT_SOURCE_DIR}/tests/bench/bare_launcher.cpp)
target_include_directories(bare_launcher PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(bare_launcher PRIVATE ${KESTREL_WARNINGS})
target_compile_definitions(bare_launcher PRIVATE UNICODE _UNICODE)
target_link_options(bare_launcher PRIVATE ${KESTREL_WIN32_LINK_OPTIONS})
