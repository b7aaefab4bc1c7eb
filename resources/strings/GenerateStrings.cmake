# cmake -DINPUT_DIR=<dir> -DLANGUAGES=<code,code,...> -DOUTPUT=<file.cpp> -P GenerateStrings.cmake
# Writes each <code>.json as a raw string literal; refuses a file that is not a JSON object.
string(REPLACE "," ";" languages "${LANGUAGES}")
set(entries "")
foreach(code IN LISTS languages)
  file(READ "${INPUT_DIR}/${code}.json" text)
  string(JSON kind ERROR_VARIABLE problem TYPE "${text}")
  if(problem OR NOT kind STREQUAL "OBJECT")
    message(FATAL_ERROR "${INPUT_DIR}/${code}.json is not a JSON object: ${problem}")
  endif()
  string(FIND "${text}" ")qiro_strings" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT_DIR}/${code}.json contains the raw string delimiter")
  endif()
  string(APPEND entries "    {\"${code}\", R\"qiro_strings(${text})qiro_strings\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from resources/strings/*.json at build time; edit those files instead.
#include \"foundation/LocalizationData.h\"

namespace qiro::localization_data {

const EmbeddedTable kEmbeddedTables[] = {
${entries}};
const std::size_t kEmbeddedTableCount = sizeof(kEmbeddedTables) / sizeof(kEmbeddedTables[0]);

}  // namespace qiro::localization_data
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
