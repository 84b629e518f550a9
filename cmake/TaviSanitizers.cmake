# Sanitizers apply to the whole build so that every object is instrumented.
if(TAVI_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVI_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVI_SANITIZE must be empty, 'address' or 'thread'")
endif()
