# Checks a built Quillframe.dll the way the game's host will meet it: it exports exactly
# getPlugin, deleteMe and exports, and imports nothing but Windows' own DLLs (the C++
# runtime is linked in). Run as a test:
#   cmake -DOBJDUMP=... -DMODULE=.../Quillframe.dll -P CheckModule.cmake

cmake_minimum_required(VERSION 3.20)

# Windows' own DLLs (msvcrt.dll is the system's C runtime, not a redistributable).
set(allowed_imports
    kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll comdlg32.dll wininet.dll
    advapi32.dll ws2_32.dll msvcrt.dll imm32.dll shlwapi.dll)
set(expected_exports deleteMe exports getPlugin)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports)
foreach(line IN LISTS import_lines)
    string(REPLACE "DLL Name: " "" name "${line}")
    string(TOLOWER "${name}" name)
    list(APPEND imports ${name})
    if(NOT name IN_LIST allowed_imports)
        message(SEND_ERROR "${MODULE} imports ${name}, which Windows does not ship")
    endif()
endforeach()

# Export lines look like "\t[   0] getPlugin" in the name pointer table.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" export_lines "${table}")
set(exports)
foreach(line IN LISTS export_lines)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${line}")
    list(APPEND exports ${name})
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected_exports)
    message(SEND_ERROR "${MODULE} exports [${exports}]; expected [${expected_exports}]")
endif()
message(STATUS "${MODULE}: exports [${exports}], imports [${imports}]")
