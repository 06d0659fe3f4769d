# Checks the Windows program's import table: it is a window program and
# loads, at start, only these DLLs, all among Windows' known DLLs, which the
# system always takes from System32 (never a copy beside the program). The
# other system DLLs it needs (iphlpapi, bcrypt, secur32, crypt32) load on
# first use, after start-up has restricted DLLs to System32; a new import
# here is a decision, not an accident.
# cmake -DOBJDUMP=<objdump> -DEXE=<tov-connect.exe> -P imports_test.cmake
set(expected advapi32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll
             ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(imports)
foreach(line ${lines})
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND imports ${name})
endforeach()
list(SORT imports)
message(STATUS "imports: ${imports}")
if(NOT imports STREQUAL expected)
  message(FATAL_ERROR "The program imports ${imports}; expected ${expected}")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "The program is not a window program (subsystem 2)")
endif()
