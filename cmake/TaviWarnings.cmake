# Warnings apply to the project's own targets only.
function(tavi_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang checks the lock annotations (platform/mutex.h) as well.
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(TAVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
