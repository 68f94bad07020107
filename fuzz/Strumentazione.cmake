# Included by the top-level CMakeLists.txt, before any target, when NEMBROLA_FUZZ is ON. Every target of
# the tree is built with libFuzzer's coverage hooks and with AddressSanitizer and UBSan, so that the
# core libraries the fuzz targets link guide the fuzzer and report what it finds inside them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NEMBROLA_FUZZ needs clang, for libFuzzer; this tree uses ${CMAKE_CXX_COMPILER_ID} "
                        "(${CMAKE_CXX_COMPILER}). Configure a build folder of its own with "
                        "-DCMAKE_CXX_COMPILER=clang++, or use fuzz/run, which does.")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer,address,undefined)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer,address,undefined)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] NEMBROLA_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT NEMBROLA_LIBFUZZER)
    message(FATAL_ERROR "clang cannot link a libFuzzer target with AddressSanitizer and UBSan: the runtime "
                        "is missing (Debian: apt-get install libclang-rt-14-dev).")
endif()

# A finding stops the run at once: libFuzzer then keeps the input that caused it.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
