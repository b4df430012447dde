# GoogleTest for every folder that holds tests: GTest::gtest and
# GTest::gtest_main. Debian's packaged library is built for x86-64 only, so a
# 32-bit build, or one configured with ZANTHER_GTEST_FROM_SOURCE (to
# instrument GoogleTest with a sanitizer, say), compiles it from
# ZANTHER_GTEST_SOURCE_DIR with this project's toolchain and flags.
# Included from the top directory, so that all folders below see the targets.

function(zanther_add_googletest_from_source)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${ZANTHER_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

if(ZANTHER_GTEST_FROM_SOURCE OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  zanther_add_googletest_from_source()
else()
  find_package(GTest REQUIRED)
endif()
