# The fuzzing build (preset fuzz, clang only): everything, the module included, carries
# libFuzzer's coverage hooks and AddressSanitizer with UndefinedBehaviorSanitizer. clang links
# the sanitizer runtime into the executable alone; the module and libmx/libmex take its
# symbols from there when loaded (fuzz/CMakeLists.txt links them without --no-undefined).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OMBRELUXA_FUZZ needs clang (cmake --preset fuzz)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
