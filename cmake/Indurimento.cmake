# Debian's hardening flags, as dpkg-buildflags gives them to a package with hardening=+all: the stack protector,
# fortified libc calls, format checks, read-only relocations bound at start-up. Every build but the sanitizers'
# and the fuzzer's (their instrumentation has its own checks) gets them, the package's included; where
# dpkg-buildflags is missing the build goes on without them. The optimisation and debug flags of the list are
# left to the build type.
option(NEMBROLA_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(NEMBROLA_DPKG_BUILDFLAGS dpkg-buildflags)
set(NEMBROLA_INDURITO OFF)
if(NEMBROLA_HARDENING AND NEMBROLA_DPKG_BUILDFLAGS)
    set(NEMBROLA_INDURITO ON)
    foreach(tipo CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                                ${NEMBROLA_DPKG_BUILDFLAGS} --get ${tipo}
                        OUTPUT_VARIABLE opzioni OUTPUT_STRIP_TRAILING_WHITESPACE)
        separate_arguments(opzioni UNIX_COMMAND "${opzioni}")
        list(FILTER opzioni EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*)$")
        if(tipo STREQUAL LDFLAGS)
            add_link_options(${opzioni})
        else()
            foreach(opzione IN LISTS opzioni)
                # Fortified calls need the optimiser: without it glibc only warns, and -Werror stops a debug build.
                if(opzione MATCHES "^-D_FORTIFY_SOURCE")
                    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${opzione}>)
                else()
                    add_compile_options(${opzione})
                endif()
            endforeach()
        endif()
    endforeach()
endif()
