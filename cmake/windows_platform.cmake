# The Windows build made on Linux: the platform module, the part of base it stands on, and the
# platform's tests. The rest of the studio needs libraries that Debian does not build for Windows.

# Header-only libraries are taken from the build computer one folder at a time, so that none of
# its system headers can reach the Windows build.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(folder IN ITEMS fmt tl)
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
endforeach()

find_package(Threads REQUIRED)
add_library(base STATIC ${CMAKE_SOURCE_DIR}/core/src/base/log.cpp)
target_include_directories(base PUBLIC ${CMAKE_SOURCE_DIR}/core/src)
target_include_directories(base SYSTEM PUBLIC ${host_headers})
# Windows 10 and later.
target_compile_definitions(base PUBLIC FMT_HEADER_ONLY UNICODE _UNICODE _WIN32_WINNT=0x0A00)
target_link_libraries(base PUBLIC Threads::Threads)

solvane_module(platform base)
target_link_libraries(platform PUBLIC ws2_32 shell32)
# One executable each, with no runtime libraries beside it to find.
add_link_options(-static)

if(SOLVANE_TESTS)
  enable_testing()
  set(INSTALL_GTEST OFF)
  set(gtest_disable_pthreads OFF)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/platform/*.cpp)
  add_executable(platform_test ${sources})
  target_link_libraries(platform_test PRIVATE platform gmock)
  target_link_options(platform_test PRIVATE -static)
  add_test(NAME platform COMMAND platform_test)
endif()
