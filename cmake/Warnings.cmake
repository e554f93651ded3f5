# gw_target_warnings(target): the warning set every target of ours builds with.
add_library(gw_warnings INTERFACE)
target_compile_options(gw_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)

function(gw_target_warnings target)
  target_link_libraries(${target} PRIVATE gw_warnings)
endfunction()
