# qiro_precompile(<target> [extra headers...]) precompiles the heavy headers nearly every file of the target includes
# (the JSON library and the standard containers); most of a sanitizer build's time went into parsing them again for
# every file. Off with -DQIRO_PCH=OFF.
function(qiro_precompile target)
  if(QIRO_PCH)
    target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <filesystem> <functional> <map> <memory> <mutex>
                              <optional> <string> <string_view> <vector> ${ARGN})
  endif()
endfunction()

# qiro_share_precompiled(<target> <donor>): the target's files use the donor's precompiled header instead of one of
# the target's own, the same headers compiled once: qiro_core's serves every library and program, test_core's (with
# the test framework) every test program. The compiler takes a precompiled header only where the flags it cares about
# agree (language, sanitizers, instrumentation, threads; definitions the target adds are fine), hence -pthread for
# every file (CMakeLists.txt).
function(qiro_share_precompiled target donor)
  if(QIRO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# qiro_module(<name> [DEPS <targets>...]) builds every .cpp of the calling folder (not subfolders)
# into the static library qiro_<name>; headers are included as "<module>/<File>.h" from src/.
function(qiro_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES_FROM" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_SOURCES_FROM})
  set(sources)
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(qiro_${name} STATIC ${sources})
    target_include_directories(qiro_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qiro_${name} PUBLIC ${ARG_DEPS})
    if(name STREQUAL "core")
      qiro_precompile(qiro_core)
    else()
      qiro_share_precompiled(qiro_${name} qiro_core)
    endif()
  else()
    add_library(qiro_${name} INTERFACE)
    target_include_directories(qiro_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qiro_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qiro_test(<module> DEPS ...) builds tests/<module>/*.cpp into one GoogleTest program registered with CTest.
function(qiro_test module)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${module} ${sources})
  target_link_libraries(test_${module} PRIVATE ${ARG_DEPS} qiro_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${module} PRIVATE QIRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(module STREQUAL "core")
    qiro_precompile(test_core <gtest/gtest.h> <gmock/gmock.h>)
  else()
    qiro_share_precompiled(test_${module} test_core)
  endif()
  gtest_discover_tests(test_${module} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QIRO_LOG_LEVEL=debug")
endfunction()
