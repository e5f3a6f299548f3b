# Writes the simple upper-case mapping of every UTF-16 code unit that has one, as a sorted C++
# table, from the Unicode character database's UnicodeData.txt.
# Run as: cmake -DINPUT=UnicodeData.txt -DOUTPUT=upper_case_table.h -P generate_upper_case.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "generate_upper_case.cmake needs -DINPUT=... and -DOUTPUT=...")
endif()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Unicode character data not found: ${INPUT} (Debian package unicode-data)")
endif()

# Field 13 (index 12) is the simple upper-case mapping; only lines that have one are read.
set(field "[^;]*;")
string(REPEAT "${field}" 12 skip12)
file(STRINGS "${INPUT}" lines REGEX "^${skip12}[0-9A-F]+;")

set(entries "")
set(count 0)
set(previous -1)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+);" _ "${line}")
  set(from "${CMAKE_MATCH_1}")
  string(REGEX MATCH "^${skip12}([0-9A-F]+);" _ "${line}")
  set(to "${CMAKE_MATCH_1}")
  # A code unit holds only the Basic Multilingual Plane; surrogates have no mapping.
  string(LENGTH "${from}" fromLength)
  string(LENGTH "${to}" toLength)
  if(fromLength GREATER 4 OR toLength GREATER 4)
    continue()
  endif()
  math(EXPR fromValue "0x${from}")
  if(NOT fromValue GREATER previous)
    message(FATAL_ERROR "UnicodeData.txt is not in code point order at ${from}")
  endif()
  set(previous ${fromValue})
  string(APPEND entries "    {0x${from}, 0x${to}},\n")
  math(EXPR count "${count} + 1")
endforeach()

if(count LESS 1000)
  message(FATAL_ERROR "Only ${count} upper-case mappings found in ${INPUT}")
endif()

set(content "// Generated from ${INPUT} by cmake/generate_upper_case.cmake; do not edit.
#pragma once

namespace kestrel::unicode {

struct UpperCaseMapping {
  char16_t unit;
  char16_t upper;
};

// Every UTF-16 unit with a simple upper-case mapping, in ascending order of the unit.
inline constexpr UpperCaseMapping kUpperCaseMappings[] = {
${entries}};

inline constexpr unsigned kUpperCaseMappingCount = ${count};

}  // namespace kestrel::unicode
")

# Rewrite only on change, so that an unchanged table rebuilds nothing.
set(existing "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
