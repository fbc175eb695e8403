# The Windows build's own copies of what the Linux build takes from Debian's libraries: Dear ImGui
# 1.86 from Debian's source package of that release and stb's headers, compiled by mingw-w64;
# GoogleTest from the sources Debian ships with libgtest-dev. Same names as the Linux targets, so
# the folders' CMakeLists do not tell the two builds apart.

set(RUBBLE_IMGUI_SOURCE ${PROJECT_SOURCE_DIR}/.deps/imgui-1.86+ds CACHE PATH
    "Dear ImGui 1.86 sources (Debian's source package, fetched by scripts/bootstrap --windows)")
if(NOT EXISTS ${RUBBLE_IMGUI_SOURCE}/imgui.h OR NOT EXISTS ${RUBBLE_IMGUI_SOURCE}/backends/imgui_impl_dx11.cpp)
  message(FATAL_ERROR "no Dear ImGui 1.86 sources at ${RUBBLE_IMGUI_SOURCE}: run scripts/bootstrap --windows")
endif()

# stb's headers only, from libstb-dev, in a folder of their own: the Linux include folder itself
# must not reach the cross compiler.
set(RUBBLE_STB_INCLUDE ${PROJECT_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${RUBBLE_STB_INCLUDE}/stb)
foreach(header stb_image.h stb_image_write.h stb_truetype.h stb_rect_pack.h)
  if(NOT EXISTS /usr/include/stb/${header})
    message(FATAL_ERROR "no /usr/include/stb/${header}: install libstb-dev")
  endif()
  file(CREATE_LINK /usr/include/stb/${header} ${RUBBLE_STB_INCLUDE}/stb/${header} SYMBOLIC)
  file(CREATE_LINK /usr/include/stb/${header} ${RUBBLE_STB_INCLUDE}/${header} SYMBOLIC)
endforeach()
add_library(rubble_stb STATIC ${PROJECT_SOURCE_DIR}/cmake/stb_implementation.c)
target_include_directories(rubble_stb SYSTEM PUBLIC ${RUBBLE_STB_INCLUDE})
add_library(PkgConfig::STB ALIAS rubble_stb)

# Dear ImGui with the DirectX 11 renderer backend the overlay draws with on Windows. Its own
# embedded stb copies stay static inside it.
add_library(rubble_imgui STATIC
  ${RUBBLE_IMGUI_SOURCE}/imgui.cpp ${RUBBLE_IMGUI_SOURCE}/imgui_draw.cpp
  ${RUBBLE_IMGUI_SOURCE}/imgui_tables.cpp ${RUBBLE_IMGUI_SOURCE}/imgui_widgets.cpp)
target_include_directories(rubble_imgui SYSTEM PUBLIC ${RUBBLE_IMGUI_SOURCE})
target_compile_options(rubble_imgui PRIVATE -w)
add_library(PkgConfig::IMGUI ALIAS rubble_imgui)
set(IMGUI_INCLUDE_DIRS ${RUBBLE_IMGUI_SOURCE})

add_library(rubble_imgui_dx11 STATIC ${RUBBLE_IMGUI_SOURCE}/backends/imgui_impl_dx11.cpp)
target_include_directories(rubble_imgui_dx11 SYSTEM PUBLIC ${RUBBLE_IMGUI_SOURCE}/backends)
target_link_libraries(rubble_imgui_dx11 PUBLIC rubble_imgui d3d11 dxgi d3dcompiler)
target_compile_options(rubble_imgui_dx11 PRIVATE -w)

# Google Benchmark 1.7.1 from Debian's source package of that release (scripts/bootstrap --windows).
set(RUBBLE_BENCHMARK_SOURCE ${PROJECT_SOURCE_DIR}/.deps/benchmark-1.7.1 CACHE PATH
    "Google Benchmark 1.7.1 sources (Debian's source package, fetched by scripts/bootstrap --windows)")
if(NOT EXISTS ${RUBBLE_BENCHMARK_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no Google Benchmark sources at ${RUBBLE_BENCHMARK_SOURCE}: run scripts/bootstrap --windows")
endif()
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_LTO OFF CACHE BOOL "" FORCE)
set(GIT_VERSION "0.0.0") # no git tags in a source package: the version of its project() holds
add_subdirectory(${RUBBLE_BENCHMARK_SOURCE} ${PROJECT_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)

# GoogleTest from Debian's sources of it (which name its targets GTest::gtest and so on itself).
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Programs and the stand-in's DLLs in one folder, where Windows looks for a program's DLLs first.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)


# A DLL's objects go to the linker as objects, not packed into an archive first (CMake's rule for
# MinGW): --exclude-libs,ALL then hides the static libraries' symbols and keeps the module's own.
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY
      "<CMAKE_${lang}_COMPILER> <CMAKE_SHARED_LIBRARY_${lang}_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> -shared -o <TARGET> -Wl,--out-implib,<TARGET_IMPLIB> <OBJECTS> <LINK_LIBRARIES>")
endforeach()

# ctest in the Windows build folder runs the programs under Wine (scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run)

# The stand-in's DLLs export everything of their own objects, and with it the C++ runtime's template
# code they instantiated (std::string's members); a program that also links the static runtime then
# holds two copies of the same instantiation, as COMDAT sections would have merged. The first wins.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--allow-multiple-definition")
