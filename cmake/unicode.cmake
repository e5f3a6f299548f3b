# The simple upper-case table behind the environment's name order, generated at build time from
# the Unicode character database (Debian package unicode-data) rather than kept by hand.
set(KESTREL_UNICODE_DATA /usr/share/unicode/UnicodeData.txt
    CACHE FILEPATH "UnicodeData.txt of the Unicode character database")
set(KESTREL_UPPER_CASE_TABLE ${PROJECT_BINARY_DIR}/generated/upper_case_table.h)

add_custom_command(
  OUTPUT ${KESTREL_UPPER_CASE_TABLE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KESTREL_UNICODE_DATA} -DOUTPUT=${KESTREL_UPPER_CASE_TABLE}
          -P ${PROJECT_SOURCE_DIR}/cmake/generate_upper_case.cmake
  DEPENDS ${KESTREL_UNICODE_DATA} ${PROJECT_SOURCE_DIR}/cmake/generate_upper_case.cmake
  COMMENT "Generating the simple upper-case table from ${KESTREL_UNICODE_DATA}"
  VERBATIM)
target_sources(kestrel_platform PRIVATE ${KESTREL_UPPER_CASE_TABLE})
