# Toolchain for a 32-bit x86 build on an x86-64 Debian host with
# g++-multilib:
#   cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
#
# -msse2 -mfpmath=sse keeps float and double arithmetic in plain IEEE single
# and double precision, as on x86-64; the x87 unit's 80-bit intermediates
# would otherwise change how sample rates and samples round. CMake passes
# these flags to every compile and link.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
