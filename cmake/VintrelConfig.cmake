# A compiler cache, where one is installed, makes rebuilds of unchanged units free.
find_program(VINTREL_CCACHE ccache)
if(VINTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${VINTREL_CCACHE}")
endif()

# One interface target carries the language level, the warnings and the sanitizer
# flags for every target of the project.
add_library(vintrel_config INTERFACE)
target_compile_features(vintrel_config INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(vintrel_config INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wimplicit-fallthrough -Wformat=2 -Wmissing-declarations)

# Developers' and CI builds fail on a warning; the scripts that build the program for
# use turn this off, so that a new compiler's new warning never stops a user's build.
if(VINTREL_WARNINGS_AS_ERRORS)
    target_compile_options(vintrel_config INTERFACE -Werror)
endif()

# GCC 12 at -O3 reports a memcpy overlap inside libstdc++ for `"x" + std::string&&`
# (GCC bug 105329, fixed in GCC 13); the warning is wrong, so it is off for GCC 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(vintrel_config INTERFACE -Wno-restrict)
endif()

if(VINTREL_SANITIZE)
    target_compile_options(vintrel_config INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(vintrel_config INTERFACE -fsanitize=address,undefined)
endif()

# Support libraries placed in a `vendor` folder beside a program win over the
# system's: every executable searches $ORIGIN/vendor first.
set(CMAKE_BUILD_RPATH "\$ORIGIN/vendor")
set(CMAKE_INSTALL_RPATH "\$ORIGIN/vendor")
