# gw_add_fuzz_target(<name> <source> <corpus_dir> [LIBS <libs...>])
#
# A libFuzzer target: <source> defines LLVMFuzzerTestOneInput (and may define
# LLVMFuzzerInitialize); <corpus_dir> holds its seed inputs, checked into the tree.
#  - With GW_FUZZ (the `fuzz` preset, clang): the executable fuzz_<name>, built with
#    -fsanitize=fuzzer,address,undefined. Run it on a copy of the corpus (see the README).
#  - With GW_BUILD_TESTS (every other preset, the normal compiler): fuzz_<name>_replay, a GoogleTest
#    that feeds every seed of the corpus through the same function, so the seeds stay a test in CI.
option(GW_FUZZ "Build the libFuzzer targets (clang; the fuzz preset)" OFF)

if(GW_FUZZ)
  add_custom_target(gw_fuzz_targets)
endif()

function(gw_add_fuzz_target name source corpus)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(corpus_dir "${corpus}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(GW_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_compile_definitions(fuzz_${name} PRIVATE GW_FUZZ_CORPUS="${corpus_dir}")
    gw_target_warnings(fuzz_${name})
    add_dependencies(gw_fuzz_targets fuzz_${name})
  endif()
  if(GW_BUILD_TESTS)
    add_executable(fuzz_${name}_replay ${source} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_LIBS} GTest::gtest Threads::Threads)
    target_compile_definitions(fuzz_${name}_replay PRIVATE GW_FUZZ_CORPUS="${corpus_dir}")
    gw_target_warnings(fuzz_${name}_replay)
    gtest_discover_tests(fuzz_${name}_replay DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_PREFIX "${name}."
                         PROPERTIES ENVIRONMENT "AVAHI_COMPAT_NOWARN=1")
  endif()
endfunction()
