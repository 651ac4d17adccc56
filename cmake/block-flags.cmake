# Flags for the block's own code (host/, block/, rtp/): the filter's arithmetic is fixed to the
# last bit, so no contraction into fused multiply-add and never fast-math; the block is written
# without exceptions or RTTI and exports nothing but mexFunction.
set(OMBRELUXA_BLOCK_OPTIONS
  -ffp-contract=off -fno-fast-math -fno-exceptions -fno-rtti
  -fvisibility=hidden -fvisibility-inlines-hidden)
if(NOT WIN32)
  # Calls into libmx and libmex load their target from the GOT instead of jumping through a
  # PLT stub: one indirect jump less on every array query of every output call.
  list(APPEND OMBRELUXA_BLOCK_OPTIONS -fno-plt)
endif()

# The block's objects, shared by the module and by the unit tests that reach internal functions.
function(ombreluxa_block_sources)
  target_sources(ombreluxa_block PRIVATE ${ARGN})
endfunction()

# The module itself: every block object, libmx and libmex, and mexFunction as its only export.
function(ombreluxa_add_module)
  add_library(ombreluxa MODULE)
  set_target_properties(ombreluxa PROPERTIES PREFIX "")
  if(WIN32)
    # libmx and libmex through import libraries of exactly the functions the block calls.
    target_link_libraries(ombreluxa PRIVATE ombreluxa_block)
    set_target_properties(ombreluxa PROPERTIES SUFFIX ".dll")
    ombreluxa_windows_module(ombreluxa)
  else()
    target_link_libraries(ombreluxa PRIVATE ombreluxa_block mx mex)
    set_target_properties(ombreluxa PROPERTIES SUFFIX ".mexa64")
    target_link_options(ombreluxa PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/host/exports.map -Wl,--no-undefined)
    set_property(TARGET ombreluxa APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/host/exports.map)
  endif()
  # The block's sources as a static library, for unit tests of internal functions.
  add_library(ombreluxa_block_static STATIC)
  target_link_libraries(ombreluxa_block_static PUBLIC ombreluxa_block mx mex)
endfunction()
