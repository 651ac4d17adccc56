# Windows-only rules, for the mingw-w64 cross build (preset `windows`): included from the
# top-level CMakeLists.txt before any target is made.
#
# - No compiler runtime DLL anywhere: libgcc, libstdc++ and winpthread are linked statically into
#   every DLL and program, so the built files need nothing beyond the system's own DLLs and each
#   other.
# - ombreluxa.dll exports mexFunction alone (cmake/windows/ombreluxa.def) and reaches libmx.dll
#   and libmex.dll through import libraries made here from our own lists of exactly the functions
#   the block calls (cmake/windows/libmx.def, libmex.def), not through the stand-ins' own import
#   libraries, which list everything the stand-ins offer a host.
# - Its string-table resource comes from host/ombreluxa.rc.
# - GoogleTest is built from Debian's sources with the cross compiler (no mingw build ships).
# - Programs built here run under wine through cmake/wine-run.sh, with a prefix of the build's
#   own, so that ctest and gtest_discover_tests start them as they start native programs.
if(NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_HOST_WIN32)
  message(FATAL_ERROR "cmake/windows.cmake: configure with the windows preset")
endif()

enable_language(RC)

set(OMBRELUXA_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# Optimised builds are also stripped: the static C runtime's start-up objects would otherwise
# bring their debugging sections into every file.
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " -static")
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_RELEASE " -s")
endforeach()

# Under wine, with a prefix of this build's own; cmake/wine-run.sh creates it on first use.
set(OMBRELUXA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
    "Wine prefix in which the cross-built programs run")
# Every test run under wine needs the fixture `wine`, whose cleanup (tests/windows) ends the
# prefix's wine server once they are done.
if(CMAKE_CROSSCOMPILING)
  set(OMBRELUXA_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMBRELUXA_WINE_RUN} ${OMBRELUXA_WINEPREFIX})
  set(OMBRELUXA_EMULATOR_TEST_PROPERTIES FIXTURES_REQUIRED wine)
endif()

find_program(OMBRELUXA_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool REQUIRED)
find_program(OMBRELUXA_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump REQUIRED)

# The block's import libraries, one per runtime DLL, each from its .def list.
set(OMBRELUXA_BLOCK_IMPORTS)
foreach(lib mx mex)
  set(def ${OMBRELUXA_WINDOWS_DIR}/lib${lib}.def)
  set(implib ${CMAKE_BINARY_DIR}/lib/block-imports/lib${lib}.dll.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib/block-imports
    COMMAND ${OMBRELUXA_DLLTOOL} --input-def ${def} --dllname lib${lib}.dll --output-lib ${implib}
    DEPENDS ${def}
    COMMENT "Import library of lib${lib}.dll for the block, from lib${lib}.def"
    VERBATIM)
  list(APPEND OMBRELUXA_BLOCK_IMPORTS ${implib})
endforeach()
add_custom_target(ombreluxa_block_imports DEPENDS ${OMBRELUXA_BLOCK_IMPORTS})

# Called by ombreluxa_add_module for the module target on Windows.
function(ombreluxa_windows_module target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/ombreluxa.rc)
  target_link_libraries(${target} PRIVATE ${OMBRELUXA_BLOCK_IMPORTS})
  target_link_options(${target} PRIVATE
    ${OMBRELUXA_WINDOWS_DIR}/ombreluxa.def -Wl,--exclude-all-symbols)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${OMBRELUXA_WINDOWS_DIR}/ombreluxa.def ${OMBRELUXA_BLOCK_IMPORTS})
  # The DLLs it imports from must be built beside it for it to load.
  add_dependencies(${target} ombreluxa_block_imports mx mex)
endfunction()

# GoogleTest from source, with the warnings of this project not applied to it (the directory is
# added before the project's compile options are set).
if(OMBRELUXA_TESTS AND NOT TARGET GTest::gtest)
  set(OMBRELUXA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build")
  if(NOT EXISTS ${OMBRELUXA_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${OMBRELUXA_GOOGLETEST_SOURCE} "
                        "(Debian package googletest; scripts/install-deps.sh installs it)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # On Windows GoogleTest uses the system's threads; no winpthread needed.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${OMBRELUXA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})  # newer sources make some of these themselves
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endif()

# CLI11 is header-only: its headers are copied out of the build machine's /usr/include into the
# build, so that the cross compiler never sees the build machine's other headers.
if(OMBRELUXA_TOOLS AND NOT TARGET CLI11::CLI11)
  set(OMBRELUXA_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11 headers for the cross build")
  if(NOT EXISTS ${OMBRELUXA_CLI11_HEADERS}/CLI.hpp)
    message(FATAL_ERROR "CLI11 headers not found in ${OMBRELUXA_CLI11_HEADERS} "
                        "(Debian package libcli11-dev; scripts/install-deps.sh installs it)")
  endif()
  file(COPY ${OMBRELUXA_CLI11_HEADERS} DESTINATION ${CMAKE_BINARY_DIR}/cli11/include)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/cli11/include)
endif()
# Eigen likewise (header-only): its Eigen and unsupported/Eigen folders.
if(OMBRELUXA_TOOLS AND NOT TARGET Eigen3::Eigen)
  set(OMBRELUXA_EIGEN_HEADERS /usr/include/eigen3 CACHE PATH "Eigen headers for the cross build")
  if(NOT EXISTS ${OMBRELUXA_EIGEN_HEADERS}/Eigen/Core)
    message(FATAL_ERROR "Eigen headers not found in ${OMBRELUXA_EIGEN_HEADERS} "
                        "(Debian package libeigen3-dev; scripts/install-deps.sh installs it)")
  endif()
  file(COPY ${OMBRELUXA_EIGEN_HEADERS}/Eigen ${OMBRELUXA_EIGEN_HEADERS}/unsupported
       DESTINATION ${CMAKE_BINARY_DIR}/eigen/include)
  add_library(Eigen3::Eigen INTERFACE IMPORTED)
  set_target_properties(Eigen3::Eigen PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/eigen/include)
endif()
