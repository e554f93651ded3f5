# `cmake --install build/PRESET --prefix PREFIX` installs what a person runs:
#   PREFIX/bin/                                 the tools (gw-host, glasswing-phone, ...)
#   PREFIX/lib/glasswing/                       the stand-ins' shared libraries
#   PREFIX/lib/glasswing/plugins/               the plug-in modules (Glasswing.so, ...)
#   PREFIX/lib/glasswing/Install Tidescope.app/ the installer's bundle
# Installed programs find the shared libraries relative to where they are, not in the build tree.
# Targets are found by kind, outside every tests folder, so that a deliverable added later is
# installed without a line here.

set(GW_INSTALL_LIBDIR lib/glasswing)

# The targets of `kind` defined under `dir`, tests folders left out.
function(gw_targets_of_kind dir kind out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL kind)
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    get_filename_component(leaf ${sub} NAME)
    if(NOT leaf STREQUAL "tests")
      gw_targets_of_kind(${sub} ${kind} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

gw_targets_of_kind(${PROJECT_SOURCE_DIR} SHARED_LIBRARY gw_shared)
foreach(t ${gw_shared})
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${t} LIBRARY DESTINATION ${GW_INSTALL_LIBDIR})
endforeach()

gw_targets_of_kind(${PROJECT_SOURCE_DIR} MODULE_LIBRARY gw_modules)
foreach(t ${gw_modules})
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS ${t} LIBRARY DESTINATION ${GW_INSTALL_LIBDIR}/plugins)
endforeach()

if(EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  gw_targets_of_kind(${PROJECT_SOURCE_DIR}/tools EXECUTABLE gw_tools)
  foreach(t ${gw_tools})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${GW_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION bin)
  endforeach()
endif()

# The installer is a bundle folder: its program in Contents/MacOS, the rest as the build made it.
if(TARGET Setup)
  get_target_property(macos Setup RUNTIME_OUTPUT_DIRECTORY)
  cmake_path(GET macos PARENT_PATH contents)
  cmake_path(GET contents PARENT_PATH bundle)
  cmake_path(GET bundle FILENAME bundleName)
  set(destination "${GW_INSTALL_LIBDIR}/${bundleName}/Contents")
  set_target_properties(Setup PROPERTIES INSTALL_RPATH "$ORIGIN/../../..")
  install(TARGETS Setup RUNTIME DESTINATION "${destination}/MacOS")
  install(DIRECTORY "${contents}/" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS
          PATTERN "MacOS" EXCLUDE)
endif()

# The scripts a person runs, as tests.
if(GW_BUILD_TESTS)
  # The installed tree on its own: every file in place, and the installed gw-host plays the
  # installed plug-in (in a network namespace and a HOME of its own).
  add_test(NAME InstallTree.PlaysTheInstalledPluginFromThePrefix
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/in-netns.sh bash
                   ${PROJECT_SOURCE_DIR}/scripts/test-install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(InstallTree.PlaysTheInstalledPluginFromThePrefix PROPERTIES
                       ENVIRONMENT "AVAHI_COMPAT_NOWARN=1")
  # The demo refuses what it cannot play before it installs or builds anything.
  add_test(NAME DemoOptions.RefusedUpFrontWithOneLine
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-demo-options.sh)
endif()
