# Compiles the Windows-only sources with MinGW-w64 on other hosts, so that code is
# checked on every build until the Windows build itself runs. Nothing is linked.
if(WIN32)
    return()
endif()
find_program(QUILLFRAME_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT QUILLFRAME_MINGW_CXX)
    message(STATUS "MinGW-w64 not found: the Windows sources are not compile-checked")
    return()
endif()

set(_quillframe_windows_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/DesktopWin32.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/host/GuiHooks.cpp)
set(_quillframe_windows_stamps)
foreach(source IN LISTS _quillframe_windows_sources)
    get_filename_component(name ${source} NAME_WE)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/windows-check/${name}.checked)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${QUILLFRAME_MINGW_CXX} -std=c++17 -fsyntax-only -Werror ${QUILLFRAME_WARNINGS}
                -DIMGUI_ENABLE_TEST_ENGINE -I${CMAKE_CURRENT_SOURCE_DIR} -isystem ${QUILLFRAME_IMGUI_DIR} ${source}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/platform/Desktop.h ${CMAKE_CURRENT_SOURCE_DIR}/host/GuiHooks.h
        COMMENT "Checking ${name}.cpp for Windows"
        VERBATIM)
    list(APPEND _quillframe_windows_stamps ${stamp})
endforeach()
add_custom_target(quillframe_windows_check ALL DEPENDS ${_quillframe_windows_stamps})
