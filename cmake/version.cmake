# The launcher's version has one source: project(VERSION) and the build tag below. Both the
# version block of the executable and the launcher's setup version are generated from them.
set(KESTREL_BUILD_TAG "_#038c37d")
set(KESTREL_SETUP_VERSION "${PROJECT_VERSION}${KESTREL_BUILD_TAG}")
set(KESTREL_VERSION_HEADER ${PROJECT_BINARY_DIR}/generated/kestrel_version.h)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrel_version.h.in ${KESTREL_VERSION_HEADER} @ONLY)
