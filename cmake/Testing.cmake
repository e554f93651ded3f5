# gw_add_test(NAME <exe> SOURCES <files...> LIBS <libs...> [NETNS] [PROPERTIES <ctest properties...>])
#
# One GoogleTest executable per library, registered test by test with ctest. NETNS runs every test
# of the executable in a network namespace of its own (loopback only): for tests that bind the fixed
# media and control ports. Other machine-wide resources take e.g. PROPERTIES RESOURCE_LOCK avahi.
if(GW_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(gw_add_test)
  if(NOT GW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NETNS" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gw_target_warnings(${ARG_NAME})
  if(ARG_NETNS)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/in-netns.sh)
  endif()
  set(props ENVIRONMENT "AVAHI_COMPAT_NOWARN=1")
  if(ARG_PROPERTIES)
    list(APPEND props ${ARG_PROPERTIES})
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
