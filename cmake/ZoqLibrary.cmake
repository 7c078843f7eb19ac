# zoq_library(NAME DEPS ... [TEST_DEPS ...])
# A library directory holds include/, src/ and tests/. Sources are collected by
# glob so that adding a module needs no edit here; tests/ builds one binary per
# library, registered with CTest test by test.
function(zoq_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(nlohmann_json::nlohmann_json IN_LIST ARG_DEPS)
    zoq_precompile(${name} JSON)
  else()
    zoq_precompile(${name})
  endif()

  if(ZOQ_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${name}-tests ${test_sources})
      target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      zoq_precompile(${name}-tests JSON TEST)
      zoq_test_optimisation(${name}-tests)
      target_compile_definitions(${name}-tests PRIVATE
        ZOQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${name}-tests DISCOVERY_TIMEOUT 60
                           PROPERTIES ENVIRONMENT "ZOQ_LOG=info")
    endif()
  endif()
endfunction()
