# Helpers shared by every package: libraries, tests with labels, fuzz
# targets and benchmarks, and the third-party targets the packages use.

set(TOVC_ROOT ${CMAKE_SOURCE_DIR})
set(TOVC_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts)

if(WIN32)
  set(TOVC_OS windows)
else()
  set(TOVC_OS linux)
endif()

# Two builds of one commit give the Windows program the same bytes: no link
# time in its header, and no build machine's folders in the file names that
# __FILE__ and std::source_location leave in it (the build folder is mapped
# after the source folder, which may hold it, so that it wins).
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
  foreach(map ${CMAKE_SOURCE_DIR}=. ${CMAKE_BINARY_DIR}=build ${TOVC_DEPS_PREFIX}=deps)
    if(NOT map MATCHES "^=")
      add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>)
    endif()
  endforeach()
endif()

# nlohmann/json is header-only; the cross compiler may use Debian's copy
# through a folder that holds nothing else.
if(CMAKE_CROSSCOMPILING)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/third_party_include)
  file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/third_party_include/nlohmann SYMBOLIC)
  add_library(tovc_nlohmann INTERFACE)
  target_include_directories(tovc_nlohmann SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party_include)
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(tovc_nlohmann INTERFACE)
  target_link_libraries(tovc_nlohmann INTERFACE nlohmann_json::nlohmann_json)
endif()

# GoogleTest: Debian's package natively; built from Debian's sources for the
# cross build.
if(NOT TOVC_FUZZ)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

# tovc_library(<pkg> SOURCES … [DEPS …])
# Makes target tovc_<pkg>; sources are relative to the package folder.
function(tovc_library pkg)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tovc_${pkg} STATIC ${A_SOURCES})
  target_include_directories(tovc_${pkg} PUBLIC ${TOVC_ROOT}/agent/internal)
  target_link_libraries(tovc_${pkg} PUBLIC ${A_DEPS})
endfunction()

# The command that runs test program <target>: in a network namespace of
# its own (NETNS; under Wine too), which has a default route when `routed`
# is true, and on a private X server (XVFB).
function(tovc_test_command out target netns xvfb routed)
  set(ns ${TOVC_SCRIPTS}/in-netns.sh)
  if(routed)
    list(APPEND ns --routed)
  endif()
  # A bare target name lets CTest run it through the cross build's emulator.
  set(cmd ${target})
  if(xvfb AND NOT CMAKE_CROSSCOMPILING)
    set(cmd ${TOVC_SCRIPTS}/with-xvfb.sh $<TARGET_FILE:${target}>)
  endif()
  if(netns AND NOT CMAKE_CROSSCOMPILING)
    if(cmd STREQUAL target)
      set(cmd $<TARGET_FILE:${target}>)
    endif()
    set(cmd ${ns} ${cmd})
  elseif(netns)
    # Under Wine the namespace needs a wineserver of its own (wine-run.sh).
    set(cmd ${ns} env TOVC_WINE_NETNS=1 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  endif()
  set(${out} ${cmd} PARENT_SCOPE)
endfunction()

# tovc_test(<name> LABELS <pkg> [tier] SOURCES … [DEPS …] [NETNS] [XVFB]
#           [TIMEOUT s] [ENV k=v …])
# One GoogleTest executable, one CTest test. NETNS runs it in a network
# namespace with only loopback (under Wine too); XVFB gives it a private X
# server.
function(tovc_test name)
  if(TOVC_FUZZ)
    # The fuzz build builds no GoogleTest programs: the test stays an unbuilt
    # placeholder, so package files may still set its properties.
    add_executable(${name} EXCLUDE_FROM_ALL ${TOVC_ROOT}/cmake/placeholder_main.cpp)
    return()
  endif()
  cmake_parse_arguments(A "NETNS;XVFB" "TIMEOUT" "LABELS;SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${TOVC_ROOT}/agent/internal)
  tovc_test_command(cmd ${name} "${A_NETNS}" "${A_XVFB}" FALSE)
  # tovc_test_again runs the program the same way.
  set_target_properties(${name} PROPERTIES TOVC_NETNS "${A_NETNS}" TOVC_XVFB "${A_XVFB}"
                                           TOVC_ENV "${A_ENV}")
  add_test(NAME ${name} COMMAND ${cmd})
  if("browser" IN_LIST A_LABELS AND TARGET tovc_node_modules)
    add_dependencies(${name} tovc_node_modules)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
                                          ENVIRONMENT "${A_ENV}")
endfunction()

# tovc_test_again(<name> OF <test> LABELS … [ROUTED] [TIMEOUT s] [ENV k=v …])
# Another CTest test of the program that tovc_test(<test>) made, run the same
# way (namespace, display, environment) with ENV added, such as the browser
# tests with Firefox. ROUTED gives its namespace a private default route
# (scripts/in-netns.sh --routed).
function(tovc_test_again name)
  cmake_parse_arguments(A "ROUTED" "OF;TIMEOUT" "LABELS;ENV" ${ARGN})
  if(TOVC_FUZZ OR NOT TARGET ${A_OF})
    return()
  endif()
  get_target_property(netns ${A_OF} TOVC_NETNS)
  get_target_property(xvfb ${A_OF} TOVC_XVFB)
  get_target_property(env ${A_OF} TOVC_ENV)
  tovc_test_command(cmd ${A_OF} "${netns}" "${xvfb}" "${A_ROUTED}")
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  list(APPEND env ${A_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
                                          ENVIRONMENT "${env}")
endfunction()

# tovc_fuzz(<name> LABELS <pkg> SOURCES … [DEPS …] CORPUS <dir> [SECONDS n])
# Built only with TOVC_FUZZ (clang 16 on libstdc++ 12: clang 16 implements
# what libstdc++'s <expected> needs but reports an older concepts level, so
# the preset states the level). The CTest run fuzzes for a bounded time
# from the seed corpus, writing new inputs to a scratch folder.
function(tovc_fuzz name)
  if(NOT TOVC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "LABELS;SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${TOVC_ROOT}/agent/internal)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  add_test(NAME ${name} COMMAND ${TOVC_SCRIPTS}/fuzz-run.sh $<TARGET_FILE:${name}> ${A_SECONDS}
                                ${A_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS};fuzz" TIMEOUT 600)
endfunction()

# tovc_bench(<name> LABELS <pkg> SOURCES … [DEPS …] [ARGS …])
# A Google Benchmark program; its CTest run is short and prints figures only.
function(tovc_bench name)
  if(TOVC_FUZZ OR CMAKE_CROSSCOMPILING OR NOT TOVC_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "NETNS;XVFB" "" "LABELS;SOURCES;DEPS;ARGS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${TOVC_ROOT}/agent/internal)
  set(cmd $<TARGET_FILE:${name}>)
  if(A_XVFB)
    set(cmd ${TOVC_SCRIPTS}/with-xvfb.sh ${cmd})
  endif()
  if(A_NETNS)
    set(cmd ${TOVC_SCRIPTS}/in-netns.sh ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd} --benchmark_min_time=0.05 ${A_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS};bench" TIMEOUT 600 RUN_SERIAL TRUE)
endfunction()

# The node packages of tools/* (Playwright for the browser tests, the dev
# broker's): installed by a plain build, again whenever a lock file changes
# or the installed folder is gone, so that ctest works after `cmake --build`
# alone (the Windows build's tests drive its program with them too). npm ci
# leaves its own copy of the lock in node_modules, which marks the install.
if(NOT TOVC_FUZZ)
  find_program(TOVC_NPM npm)
  file(GLOB tovc_node_locks ${TOVC_ROOT}/tools/*/package-lock.json)
  set(tovc_node_stamps)
  if(TOVC_NPM)
    foreach(lock ${tovc_node_locks})
      get_filename_component(dir ${lock} DIRECTORY)
      get_filename_component(tool ${dir} NAME)
      set(stamp ${dir}/node_modules/.package-lock.json)
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${TOVC_NPM} ci --no-audit --no-fund --loglevel=error
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        WORKING_DIRECTORY ${dir} DEPENDS ${lock} ${dir}/package.json
        COMMENT "npm ci in tools/${tool}" VERBATIM)
      list(APPEND tovc_node_stamps ${stamp})
    endforeach()
  endif()
  add_custom_target(tovc_node_modules ALL DEPENDS ${tovc_node_stamps})
endif()
