# The Windows half of start-up (version, abilities, Safe Mode exit, display
# scaling) and the program's version resource and icon.
enable_language(RC)
add_library(tovc_startup_windows STATIC platform_windows.cpp dpi_windows.cpp)
target_include_directories(tovc_startup_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovc_startup_windows PUBLIC tovc_capture tovc_input tovc_clipboard tovc_laser tovc_control
                                                  tovc_power)

tovc_test(startup_windows_test LABELS app wine SOURCES startup_windows_test.cpp tov-connect.rc
  DEPS tovc_startup_windows version TIMEOUT 120)

# Stand-ins for programs and DLLs planted beside the agent, which usually runs
# from Downloads: copied under the system's names beside the tests, which
# check that none of them ever runs or loads.
add_executable(planted_stub_exe testdata/planted_stub.cpp)
add_library(planted_stub_dll SHARED testdata/planted_stub.cpp)
target_compile_definitions(planted_stub_dll PRIVATE PLANTED_DLL)
target_link_options(planted_stub_dll PRIVATE -static)
set(planted_copies)
foreach(name taskkill.exe powershell.exe cmd.exe bcdedit.exe shutdown.exe)
  list(APPEND planted_copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:planted_stub_exe>
       ${CMAKE_CURRENT_BINARY_DIR}/${name})
endforeach()
foreach(name dxgi.dll d3d11.dll mfplat.dll planted-probe.dll)
  list(APPEND planted_copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:planted_stub_dll>
       ${CMAKE_CURRENT_BINARY_DIR}/${name})
endforeach()
add_custom_target(planted_stubs ALL ${planted_copies} DEPENDS planted_stub_exe planted_stub_dll)

# Wine prefers its own DXGI, Direct3D and Media Foundation to a copy beside
# the program; Windows does not, so the test asks Wine to behave the same.
tovc_test(planted_windows_test LABELS app wine SOURCES planted_windows_test.cpp
  DEPS tovc_control tovc_power tovc_capture tovc_video TIMEOUT 180
  ENV TOVC_WINE_DLL_OVERRIDES=dxgi,d3d11,mfplat=n,b)
add_dependencies(planted_windows_test planted_stubs)
add_dependencies(startup_windows_test planted_stubs)

# Start-up's Windows half for the start-up library; the transport is the
# libdatachannel one.
target_link_libraries(tovc_app PUBLIC tovc_startup_windows)
set(app_transport tovc_rtc_dc)
# The program is a window program (a console is attached only when it was
# started from one) with its icon and version record; shell32 reads the
# command line in UTF-16 (it is one of the system's known DLLs).
target_sources(tov-connect PRIVATE tov-connect.rc)
tovc_with_notices(tov-connect)
target_link_options(tov-connect PRIVATE -mwindows)
target_link_libraries(tov-connect PRIVATE shell32)
# What customers download carries no debugging information.
target_link_options(tov-connect PRIVATE -s)

find_program(TOVC_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME imports_windows_test
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${TOVC_OBJDUMP} -DEXE=$<TARGET_FILE:tov-connect>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/imports_test.cmake)
set_tests_properties(imports_windows_test PROPERTIES LABELS app)

# Two builds of one commit give the same program: no time stamps, and none of
# the build machine's folders in its bytes.
add_test(NAME reproducible_windows_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/reproducible_test.py $<TARGET_FILE:tov-connect> ${TOVC_ROOT}
                 ${CMAKE_BINARY_DIR} ${TOVC_DEPS_PREFIX})
set_tests_properties(reproducible_windows_test PROPERTIES LABELS app)

# The program signed by scripts/sign.sh under a throw-away authority still
# verifies, runs and imports what it did.
add_test(NAME signing_windows_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/signing_test.sh ${CMAKE_COMMAND} ${TOVC_OBJDUMP}
                 $<TARGET_FILE:tov-connect> ${TOVC_VERSION})
set_tests_properties(signing_windows_test PROPERTIES LABELS "app;wine" TIMEOUT 180)

# The program itself: its answers through pipes and in the console it was
# started from.
tovc_test(program_windows_test LABELS app wine SOURCES program_windows_test.cpp DEPS tovc_ui TIMEOUT 120)
target_compile_definitions(program_windows_test PRIVATE TOVC_VERSION_FOR_TEST="${TOVC_VERSION}")
add_dependencies(program_windows_test tov-connect)
tovc_sbom_test(tov-connect)
