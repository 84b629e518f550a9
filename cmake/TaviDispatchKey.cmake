# The built-in dispatch-table key: a host tool reads the PEM public key named by
# TAVI_DISPATCH_PUBLIC_KEY and writes its modulus and exponent, masked, into a
# generated source of tavi_dispatch.
add_executable(tavi_dispatch_key_gen ${CMAKE_SOURCE_DIR}/tools/dispatch_key_gen.cc)
target_link_libraries(tavi_dispatch_key_gen PRIVATE OpenSSL::Crypto)
target_include_directories(tavi_dispatch_key_gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
tavi_target_warnings(tavi_dispatch_key_gen)

set(tavi_dispatch_key_source ${CMAKE_CURRENT_BINARY_DIR}/dispatch/dt_public_key_data.cc)
add_custom_command(
  OUTPUT ${tavi_dispatch_key_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/dispatch
  COMMAND tavi_dispatch_key_gen ${TAVI_DISPATCH_PUBLIC_KEY} ${tavi_dispatch_key_source}
  DEPENDS tavi_dispatch_key_gen ${TAVI_DISPATCH_PUBLIC_KEY}
  COMMENT "Masking the built-in dispatch public key"
  VERBATIM)
target_sources(tavi_dispatch PRIVATE ${tavi_dispatch_key_source})
# The PEM the built-in key came from, for the test that compares the two.
target_compile_definitions(tavi_dispatch INTERFACE
  TAVI_DISPATCH_BUILTIN_KEY_PEM="${TAVI_DISPATCH_PUBLIC_KEY}")
