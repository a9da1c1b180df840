# GoogleTest for the Windows tests, compiled from the sources of Debian's googletest
# package with the cross compiler. The targets carry the names that find_package(GTest)
# gives on Linux, and a package file of ours makes find_package(GTest) find them.

set(QUILLFRAME_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS ${QUILLFRAME_GOOGLETEST_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "${QUILLFRAME_GOOGLETEST_DIR} is missing: run scripts/setup.sh")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${QUILLFRAME_GOOGLETEST_DIR} googletest EXCLUDE_FROM_ALL)

foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})  # recent GoogleTest makes some of these itself
        add_library(GTest::${library} ALIAS ${library})
    endif()
endforeach()

set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/GTest CACHE PATH "" FORCE)
