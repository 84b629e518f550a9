# Warnings apply to the project's own targets only.
function(tavi_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The C headers name the service classes "struct"; a mismatch of struct
    # and class matters only to the Microsoft ABI, which this build never uses.
    # Clang checks the lock annotations (platform/mutex.h) as well.
    target_compile_options(${target} PRIVATE -Wthread-safety -Wno-mismatched-tags)
  endif()
  if(TAVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
