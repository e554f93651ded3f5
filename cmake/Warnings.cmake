# gw_target_warnings(target): the warning set every target of ours builds with.
add_library(gw_warnings INTERFACE)
target_compile_options(gw_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<IF:$<CXX_COMPILER_ID:Clang>,-Wshadow-uncaptured-local,-Wshadow=local>)

function(gw_target_warnings target)
  target_link_libraries(${target} PRIVATE gw_warnings)
endfunction()
