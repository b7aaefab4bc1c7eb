# Embeds the interface string tables (one JSON object per language, named after its code) into a target as a
# generated C++ source, so nothing has to be found on disk at run time.
function(qiro_embed_strings target)
  set(languages de en es fr it ja ko nl pt ru th tr vi zh zh_tw)
  set(dir ${PROJECT_SOURCE_DIR}/resources/strings)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/LocalizationData.cpp)
  list(TRANSFORM languages PREPEND ${dir}/ OUTPUT_VARIABLE inputs)
  list(TRANSFORM inputs APPEND .json)
  list(JOIN languages "," codes)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${dir} -DLANGUAGES=${codes} -DOUTPUT=${output} -P ${dir}/GenerateStrings.cmake
    DEPENDS ${inputs} ${dir}/GenerateStrings.cmake
    COMMENT "Embedding interface strings"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
