set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# GCC 12 reports overlapping copies in correct std::string concatenations (-Wrestrict).
add_compile_options(-Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Werror
                    -Wno-missing-field-initializers -Wno-restrict)

if(SOLVANE_SANITIZE)
  add_compile_options(-fsanitize=${SOLVANE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -Wno-maybe-uninitialized -Wno-tsan)
  add_link_options(-fsanitize=${SOLVANE_SANITIZE})
endif()

# With a base folder, every checkout on a computer shares one compiler cache.
find_program(CCACHE ccache)
if(CCACHE AND CMAKE_HOST_UNIX)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

# lld links in a moment, as the GNU linker does not; the mold of this Debian can lay out a
# thread-local variable so that the loader cannot protect what follows it, and the program does
# not start ("cannot apply additional memory protection after relocation").
find_program(LLD ld.lld)
if(LLD AND NOT WIN32)
  add_link_options(-fuse-ld=lld)
endif()
