# zoq_precompile(TARGET [JSON] [TEST] [BENCH])
# Precompiles, once per target, the standard and third-party headers that most
# of its units parse; JSON, TEST and BENCH add nlohmann/json, GoogleTest and
# Google Benchmark. A unit that includes one of them again gets it from the
# precompiled image, so each target parses them once instead of once a unit.
set(zoq_pch_common
  <algorithm> <atomic> <chrono> <cstdint> <deque> <expected> <filesystem> <functional> <future> <map>
  <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <variant>
  <vector> <fmt/format.h> <asio/any_io_executor.hpp> <asio/post.hpp> <asio/thread_pool.hpp>)

function(zoq_precompile target)
  cmake_parse_arguments(ARG "JSON;TEST;BENCH" "" "" ${ARGN})
  set(headers ${zoq_pch_common})
  if(ARG_JSON)
    list(APPEND headers <nlohmann/json.hpp>)
  endif()
  if(ARG_TEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(ARG_BENCH)
    list(APPEND headers <benchmark/benchmark.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# zoq_test_optimisation(TARGET [KIT])
# Test sources are most of the build's units: they are compiled at -O0, the
# code they test keeping the build type's optimisation in its libraries. Test
# kits (KIT: servers, repository and archive builders that move real bytes)
# are compiled at -O1, so the suites that lean on them stay quick to run.
function(zoq_test_optimisation target)
  cmake_parse_arguments(ARG "KIT" "" "" ${ARGN})
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    if(ARG_KIT)
      target_compile_options(${target} PRIVATE -O1)
    else()
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endif()
endfunction()
