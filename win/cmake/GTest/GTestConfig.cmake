# find_package(GTest) in the Windows build: the targets already exist, built from source
# by GoogleTestFromSource.cmake.
if(NOT TARGET GTest::gtest)
    set(GTest_FOUND FALSE)
    set(GTest_NOT_FOUND_MESSAGE "GoogleTest is built by win/cmake/GoogleTestFromSource.cmake; configure win/")
endif()
