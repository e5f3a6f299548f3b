# The product's layers, each a library that sees only the headers of itself and of the layers it
# links, so that a wrong include fails to build:
#
#   main (the entry point) -> kestrel_launcher -> kestrel_platform <- kestrel_win32
#
# A layer's headers are reached through an include tree of its own in the build folder, which
# holds links to that layer's headers alone; the source folder itself is on no include path. The
# portable layers also find a <windows.h> that stops the build, so only platform/win32/ can talk
# to Windows directly.

# Makes the include tree of target from the headers directly in each folder (relative to the
# source root), kept under the same relative names.
function(kestrel_layer_headers target)
  set(tree ${PROJECT_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${tree})
  foreach(folder ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${tree}/${folder})
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${tree}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC ${tree})
endfunction()

function(kestrel_portable target)
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/portable)
  # Failures name the source file of their frames; where the sources lay must not end up in the
  # executable.
  target_compile_options(${target} PRIVATE ${KESTREL_WARNINGS}
                         -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()

file(GLOB KESTREL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/*.cpp)
add_library(kestrel_platform STATIC ${KESTREL_PLATFORM_SOURCES})
kestrel_layer_headers(kestrel_platform platform)
kestrel_portable(kestrel_platform)
target_include_directories(kestrel_platform PRIVATE ${PROJECT_BINARY_DIR}/generated)

file(GLOB KESTREL_LAUNCHER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/launcher/*.cpp)
add_library(kestrel_launcher STATIC ${KESTREL_LAUNCHER_SOURCES})
kestrel_layer_headers(kestrel_launcher launcher)
kestrel_portable(kestrel_launcher)
target_link_libraries(kestrel_launcher PUBLIC kestrel_platform)
# The launcher's version comes from a generated header.
target_include_directories(kestrel_launcher PUBLIC ${PROJECT_BINARY_DIR}/generated)
