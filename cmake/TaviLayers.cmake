# The layers of the library and the build's check that dependencies point one
# way. src/CMakeLists.txt declares the subsystems with tavi_subsystem; the
# scratch project of tests/layering uses the same function.
#
# tavi_subsystem(<name> DEPS ...) makes the static library tavi_<name> of the
# sources <name>/*.cc of the calling folder. Layers are declared in order,
# each after the layers it builds on, and each sees only an include folder of
# its own (layer_includes/<name> in the build tree) that holds links to the
# source folders of itself and the layers declared before it: an include that
# points up names a folder that is not there and fails to compile.
#
# A view only checks what a source of its own layer includes. So every header
# <name>/*.h is also compiled alone, from a generated one-line source
# (#include "<name>/<header>"), in the object library tavi_<name>_headers,
# which sees that same view and nothing more. A header that points up fails
# there even when only higher layers include it, and so does a header that
# compiles only after what its includers included before it.
#
# A quoted include that climbs out of its folder ("../analytics/x.h") is
# resolved next to the including file and never reaches the views;
# scripts/check-includes.sh refuses those.
set_property(GLOBAL PROPERTY TAVI_LAYERS "")

function(tavi_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_property(layers GLOBAL PROPERTY TAVI_LAYERS)
  # A library dependency may only name a layer declared before: its view
  # would otherwise reach this layer's sources through the link.
  foreach(dep ${ARG_DEPS})
    if(dep MATCHES "^tavi_(.+)$" AND NOT CMAKE_MATCH_1 IN_LIST layers)
      message(FATAL_ERROR "tavi_subsystem(${name}): ${dep} is not a layer below ${name}")
    endif()
  endforeach()
  list(APPEND layers ${name})
  set_property(GLOBAL PROPERTY TAVI_LAYERS "${layers}")

  set(view ${CMAKE_BINARY_DIR}/layer_includes/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(layer ${layers})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${layer} ${view}/${layer} SYMBOLIC)
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  if(NOT sources)
    # A subsystem still without sources builds as an empty archive.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cc)
    file(WRITE ${sources} "")
  endif()
  add_library(tavi_${name} STATIC ${sources})
  target_include_directories(tavi_${name} PUBLIC ${view} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(tavi_${name} PUBLIC ${ARG_DEPS})
  tavi_target_warnings(tavi_${name})

  tavi_check_headers_alone(${name} ${view} ${ARG_DEPS})
endfunction()

# tavi_check_headers_alone(<name> <view> <deps>...): the object library
# tavi_<name>_headers, one generated source per header of the layer. It takes
# the layer's dependencies for the flags of the packages its headers include
# (the views of the layers below are parts of this view).
function(tavi_check_headers_alone name view)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${name}
       ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/header_alone/${name})
  set(checks)
  foreach(header ${headers})
    string(REGEX REPLACE "\\.h$" ".cc" check ${header})
    # Written only when the text changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${folder}/${check} CONTENT "#include \"${name}/${header}\"\n")
    list(APPEND checks ${folder}/${check})
  endforeach()
  # The sources of headers since removed.
  file(GLOB written ${folder}/*.cc)
  foreach(old ${written})
    if(NOT old IN_LIST checks)
      file(REMOVE ${old})
    endif()
  endforeach()
  if(NOT checks)
    return()
  endif()
  add_library(tavi_${name}_headers OBJECT ${checks})
  target_include_directories(tavi_${name}_headers PRIVATE ${view} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(tavi_${name}_headers PRIVATE ${ARGN})
  tavi_target_warnings(tavi_${name}_headers)
endfunction()
