# Warnings apply to the project's own targets only.
function(tavi_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
