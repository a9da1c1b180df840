# Debian's header-only libraries for the Windows build.
#
# Their packages install into /usr/include, next to glibc's headers, so putting that
# folder on MinGW's include path would hand Linux headers to a Windows compiler. Each
# library's folder is linked into one of our own instead, and only that is searched.

set(QUILLFRAME_DEBIAN_HEADERS ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${QUILLFRAME_DEBIAN_HEADERS})

function(quillframe_link_debian_header name)
    set(folder /usr/include)
    if(ARGC GREATER 1)
        set(folder ${ARGV1})
    endif()
    if(NOT EXISTS ${folder}/${name})
        message(FATAL_ERROR "${folder}/${name} is missing: run scripts/setup.sh and win/setup.sh")
    endif()
    file(CREATE_LINK ${folder}/${name} ${QUILLFRAME_DEBIAN_HEADERS}/${name} SYMBOLIC)
endfunction()

quillframe_link_debian_header(fmt)        # libfmt-dev
quillframe_link_debian_header(nlohmann)   # nlohmann-json3-dev
quillframe_link_debian_header(stb)        # libstb-dev
# The tests' plain-HTTP server: the header-only form from Debian's cpp-httplib sources,
# fetched by win/setup.sh (the binary package's header needs its Linux library).
set(QUILLFRAME_HTTPLIB_SOURCE_DIR /usr/local/src/quillframe/cpp-httplib CACHE PATH "cpp-httplib sources")
quillframe_link_debian_header(httplib.h ${QUILLFRAME_HTTPLIB_SOURCE_DIR})

# The names the Linux build gets from the packages' CMake files.
# {fmt}'s compiled library is Linux-only, so fmt::fmt is the header-only form here too.
foreach(target fmt::fmt-header-only fmt::fmt)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${QUILLFRAME_DEBIAN_HEADERS}
        INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QUILLFRAME_DEBIAN_HEADERS})

# stb: Debian builds the implementation into a Linux library; here it is compiled in.
# simhost asks pkg-config for "stb"; a .pc file of ours answers with the headers' folder.
add_library(quillframe_stb_implementation STATIC ${CMAKE_CURRENT_LIST_DIR}/../support/StbImplementation.c)
target_include_directories(quillframe_stb_implementation SYSTEM PUBLIC ${QUILLFRAME_DEBIAN_HEADERS}/stb)

set(QUILLFRAME_PKGCONFIG_DIR ${CMAKE_BINARY_DIR}/pkgconfig)
file(WRITE ${QUILLFRAME_PKGCONFIG_DIR}/stb.pc
    "Name: stb\nDescription: stb headers for the Windows build\nVersion: 0\n"
    "Cflags: -isystem ${QUILLFRAME_DEBIAN_HEADERS}/stb\n")
# Only our own .pc files: the build machine's describe Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${QUILLFRAME_PKGCONFIG_DIR})
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
find_package(PkgConfig REQUIRED)
