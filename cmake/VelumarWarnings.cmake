# The one place where compiler warnings are chosen. -Werror only when CI asks for it.
function(velumar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wconversion -Wsign-conversion>)
  if(VELUMAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
