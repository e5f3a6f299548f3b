# Windows build (mingw-w64): the launcher executable and the Windows test helpers.
file(GLOB KESTREL_WIN32_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.cpp)
add_executable(VelmoraKestrel ${KESTREL_WIN32_SOURCES})
target_link_libraries(VelmoraKestrel PRIVATE kestrel_core)
target_compile_options(VelmoraKestrel PRIVATE ${KESTREL_WARNINGS})
target_link_options(VelmoraKestrel PRIVATE -mwindows -static -municode
  -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
