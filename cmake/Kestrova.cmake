# Project-wide settings and helpers.
if(NOT KESTROVA_TARGET)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(KESTROVA_TARGET win32)
    else()
      set(KESTROVA_TARGET win64)
    endif()
  else()
    set(KESTROVA_TARGET native)
  endif()
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(WIN32)
  # No mingw runtime DLL beside the deliverables.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
else()
  option(KESTROVA_FUZZ "Build the libFuzzer targets (clang)" OFF)
  option(KESTROVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
  option(KESTROVA_THREAD_SANITIZER "Build with ThreadSanitizer instead (it cannot run beside ASan)" OFF)
  if(KESTROVA_THREAD_SANITIZER)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(KESTROVA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# kv_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One ctest test per GoogleTest program; Windows programs run through Wine.
function(kv_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${KESTROVA_TARGET}.${name} COMMAND ${name} --gtest_brief=1)
  set(labels unit ${KESTROVA_TARGET} ${A_LABELS})
  set_tests_properties(${KESTROVA_TARGET}.${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# Whether this machine executes the programs this build makes. Some machines
# cannot execute 32-bit x86 programs at all (scripts/host-kind.sh, also forced
# by KESTROVA_64BIT_ONLY=1): there the i686 build is still configured and
# built completely, and only its tests that run an i686 program are skipped.
set(KESTROVA_RUNS_TARGET ON)
if(WIN32 AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/host-kind.sh runs-32bit
    RESULT_VARIABLE _kv_runs32 OUTPUT_QUIET ERROR_QUIET)
  if(NOT _kv_runs32 EQUAL 0)
    set(KESTROVA_RUNS_TARGET OFF)
    message(STATUS "i686 programs cannot run here: tests that run them are skipped")
  endif()
endif()

# Tests labelled "noexec" inspect binaries without running them (import and
# export tables, ordinals, decorations) and run on every machine. Where the
# build's programs cannot run, every other test is disabled at the end of the
# folder that defines it (ctest lists it as not run, "Disabled").
#
# The Windows tests share the project's Wine prefix, and each runs its
# programs in a Wine session of its own (scripts/wine_session.py), which it
# waits for at its start and its end: they hold "wine-session", so that
# even under "ctest -j" none runs beside another. The service scenarios make
# prefixes of their own and hold "wine-service" instead.
function(kv_finish_directory_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} LABELS labels)
    if(NOT KESTROVA_RUNS_TARGET AND NOT "noexec" IN_LIST labels)
      set_tests_properties(${t} PROPERTIES DISABLED TRUE)
    endif()
    get_test_property(${t} RESOURCE_LOCK locks)
    if(NOT "wine-service" IN_LIST locks)
      set_property(TEST ${t} APPEND PROPERTY RESOURCE_LOCK wine-session)
    endif()
  endforeach()
endfunction()

if(WIN32)
  # Every add_test of the tree passes here, so no folder can forget it.
  function(add_test)
    _add_test(${ARGV})
    get_property(scheduled DIRECTORY PROPERTY KV_TESTS_FINISH_SCHEDULED)
    if(NOT scheduled)
      set_property(DIRECTORY PROPERTY KV_TESTS_FINISH_SCHEDULED TRUE)
      cmake_language(DEFER CALL kv_finish_directory_tests)
    endif()
  endfunction()
endif()
