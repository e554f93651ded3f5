# gw_add_test(NAME <exe> SOURCES <files...> LIBS <libs...> [PROPERTIES <ctest properties...>])
#
# One GoogleTest executable per library, registered test by test with ctest. Tests that use fixed
# ports or other machine-wide resources pass e.g. PROPERTIES RESOURCE_LOCK udp_media_ports.
if(GW_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(gw_add_test)
  if(NOT GW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gw_target_warnings(${ARG_NAME})
  set(props ENVIRONMENT "AVAHI_COMPAT_NOWARN=1")
  if(ARG_PROPERTIES)
    list(APPEND props ${ARG_PROPERTIES})
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
