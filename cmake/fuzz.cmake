# The fuzzing build (preset fuzz, clang only): everything, the module included, carries
# libFuzzer's coverage hooks and AddressSanitizer with UndefinedBehaviorSanitizer. The
# sanitizer runtime is the shared one, so that the module, libmx and libmex (each linked with
# --no-undefined) find it as the executable does, once.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OMBRELUXA_FUZZ needs clang (cmake --preset fuzz)")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                OUTPUT_VARIABLE OMBRELUXA_SANITIZER_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined -shared-libsan -Wl,-rpath,${OMBRELUXA_SANITIZER_DIR})
