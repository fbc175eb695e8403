# Shared build helpers.

# Dear ImGui linked privately into one module: every module gets its own copy and its own current
# context, and none of its symbols leave the module (as with DLLs on Windows).
function(rubble_private_imgui target)
  target_link_libraries(${target} PRIVATE PkgConfig::IMGUI PkgConfig::STB)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# The mod's own code sees the platform only through mod/host: its include root holds the mod's
# folders and nothing of sim/, so an include of the stand-in does not compile. Made at configure
# time as links into the source tree.
set(RUBBLE_MOD_INCLUDE ${PROJECT_BINARY_DIR}/mod-include)
file(MAKE_DIRECTORY ${RUBBLE_MOD_INCLUDE})
foreach(dir core mod settings game destruction ui overlay hook siblings)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${RUBBLE_MOD_INCLUDE}/${dir} SYMBOLIC)
endforeach()

# A static library of the mod, with the mod's include root.
function(rubble_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${RUBBLE_MOD_INCLUDE})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()

# An adapter of the host seam over the stand-in (mod/host/*_sim.cpp, *_posix.cpp): the one kind of
# code that sees both sides. Its users get the mod's include root only; the stand-in it links
# privately, so nothing of sim/ reaches the mod's include path through it.
function(rubble_host_adapter name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} PUBLIC ${RUBBLE_MOD_INCLUDE})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()

# A static library of test helpers, which may see the mod and the stand-in alike.
function(rubble_test_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()

# A GoogleTest executable registered with CTest.
function(rubble_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# A Google Benchmark executable under bench/ (built by `make test`, run by `make bench`).
function(rubble_bench name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# A libFuzzer executable of the fuzz build (-DRUBBLE_FUZZ=ON), in ${PROJECT_BINARY_DIR}/fuzz/, built
# by the target `fuzzers`; `make fuzz` runs it from a copy of fuzz/corpus/<name>/.
#   rubble_fuzzer(fuzz_ini SOURCES ini_fuzz.cpp LIBS rubble_settings)
function(rubble_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(NOT RUBBLE_FUZZ)
    message(FATAL_ERROR "rubble_fuzzer(${name}) outside a fuzz build (-DRUBBLE_FUZZ=ON)")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Threads::Threads)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endfunction()

# Adds every subfolder of the current folder that brings its own CMakeLists.txt.
function(rubble_add_subfolders)
  file(GLOB subdirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${subdirs})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
