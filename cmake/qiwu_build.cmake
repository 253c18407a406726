# How the project builds fast: one fast linker, unity batches, a shared twin of
# each library for the test and bench programs, test code compiled without
# optimisation, and moc runs that do not read the system headers. A cold build
# and test run on two cores is part of the work (docs/architecture.md).

include_guard(GLOBAL)
include(CheckLinkerFlag)

# lld links the 200-odd test, bench and fuzz programs in a fraction of the GNU
# linker's time; the output is the same program.
check_linker_flag(CXX -fuse-ld=lld QIWU_HAVE_LLD)
if(QIWU_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity batches: a batch of neighbouring sources is one translation unit, so the
# Qt, JSON and standard headers and their template instances are compiled once
# per batch instead of once per file. QIWU_UNITY=OFF builds file by file (to
# find a missing include, say).
option(QIWU_UNITY "Compile in unity batches" ON)
# Most of a batch's time goes to its own instances of the Qt (futures above
# all), Qt Test, JSON and standard templates, which larger batches share, so a
# batch of twice the sources costs little more than one of them: core's first
# two batches of 8, optimised, 27.6 s and 28.4 s alone and 30.5 s as one batch
# of 16 (1.1 GB); two service-test batches of 16, 23.2 s and 18.3 s, and 36.8 s
# as one of 32 (1.4 GB); in the checked build (-O0, sanitizers, QIWU_CHECKED)
# two core batches of 16, 27.0 s and 13.9 s, and 31.7 s as one of 32 (1.4 GB).
# A batch recompiled after an edit takes about as long as before. The checked
# build's test batches stay at 32: at 64 they need up to 2.6 GB each, too much
# for the four a two-core machine compiles at once (at 32: 2.4 GB at most).
if(QIWU_CHECKED)
  set(QIWU_UNITY_BATCH 32 CACHE STRING "Sources per unity batch of a library")
  set(QIWU_TEST_UNITY_BATCH 32 CACHE STRING "Sources per unity batch of a test program")
else()
  set(QIWU_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a library")
  set(QIWU_TEST_UNITY_BATCH 32 CACHE STRING "Sources per unity batch of a test program")
endif()

#   qiwu_unity(<target> [TESTS])
# A library's batches stay small enough that editing one file recompiles a
# batch in seconds; a test program's are larger, since most of a test batch's
# time goes to the Qt Test, JSON and future templates every test instantiates.
function(qiwu_unity target)
  if(NOT QIWU_UNITY)
    return()
  endif()
  set(batch ${QIWU_UNITY_BATCH})
  if(ARGV1 STREQUAL "TESTS")
    set(batch ${QIWU_TEST_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${batch}
      UNITY_BUILD_MODE BATCH)
  # In a batch every source is an included file, so GCC takes a class of one
  # source holding a type of that source's anonymous namespace for a header
  # class doing so, which it warns about; compiled alone it is fine.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Precompiled headers pay where code is compiled without optimisation, and
# only there. Measured on two cores, each side with the same load:
# - checked build (-O0, sanitizers) of core and the service and agent tests:
#   457 s wall, 698 s user + 149 s system with them; 504 s, 841 s + 126 s without;
# - optimised (-O2) core, screens and two test programs: 691 s, 1,062 s + 272 s
#   with them; 680 s, 1,146 s + 180 s without: at -O2 code generation
#   outweighs parsing, and each batch maps a 165 MB header image.
# So the core library uses its header in the checked build, and the test
# programs (compiled at -O0 in every build, qiwu_test_code) use their set's.
# The screens use theirs in the checked build too, though it pays little
# there: the whole checked build took 1,408 s user with it, 1,429 s without.
# The precompiled header of a group of targets is built once, by the first
# target that asks for it, and reused by the others: every member compiles with
# the same flags and definitions, which GCC requires.
#   qiwu_precompile(<target> <header>)  makes <target> the header's owner
#   qiwu_precompile(<target> REUSE <owner>)
option(QIWU_PCH "Use precompiled headers" ON)
function(qiwu_precompile target)
  if(NOT QIWU_PCH)
    return()
  elseif(ARGV1 STREQUAL "REUSE")
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${ARGV1}>")
  endif()
endfunction()

# A shared library made of the objects already compiled for static libraries,
# so the test and bench programs each link a small executable against one .so
# instead of copying the archive into every one. The shipped program keeps
# linking the static libraries. Usage requirements come from <usage> targets.
#   qiwu_shared_twin(<name> OBJECTS <targets...> USAGE <targets...>)
function(qiwu_shared_twin name)
  cmake_parse_arguments(arg "" "" "OBJECTS;USAGE;LINK" ${ARGN})
  set(objects "")
  foreach(t ${arg_OBJECTS})
    list(APPEND objects "$<TARGET_OBJECTS:${t}>")
  endforeach()
  add_library(${name} SHARED ${objects})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX AUTOMOC OFF)
  target_link_libraries(${name} PUBLIC ${arg_USAGE} ${arg_LINK})
endfunction()

# moc for a source file that declares its QObject classes itself and includes
# "<name>.moc" (each test does): moc reads only that file. AUTOMOC would hand
# moc every include path of the target, and moc then spends a second and more
# per file reading the standard, Qt and JSON headers, which change nothing in
# what it writes for a class declared in the source.
function(qiwu_moc_source target source)
  get_filename_component(base ${source} NAME_WE)
  get_filename_component(abs ${source} ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_moc")
  set(out "${dir}/${base}.moc")
  add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND Qt6::moc -o ${out} ${abs}
      DEPENDS ${abs} Qt6::moc
      COMMENT "moc ${source}"
      VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${dir})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# Every test, bench and fuzz program builds against one of two sets: the core
# set (the core's shared library and Qt Test) or the screens' set (the screens'
# shared library over the core's, and Qt Test). A set's test programs compile
# with the same flags, so they all read one precompiled header, built by a
# program of its own that is never run.
function(qiwu_program_sets)
  if(NOT QIWU_PCH)
    return()
  endif()
  set(owner_source ${PROJECT_SOURCE_DIR}/tests/support/precompiled_owner_main.cpp)
  set(header ${PROJECT_SOURCE_DIR}/tests/precompiled_tests.h)
  add_executable(qiwu_programs_core_pch ${owner_source})
  target_link_libraries(qiwu_programs_core_pch PRIVATE qiwu_core_shared Qt6::Test)
  set_target_properties(qiwu_programs_core_pch PROPERTIES AUTOMOC OFF)
  qiwu_optimise_not(qiwu_programs_core_pch)
  qiwu_precompile(qiwu_programs_core_pch ${header})
  if(TARGET qiwu_ui_shared)
    add_executable(qiwu_programs_ui_pch ${owner_source})
    target_link_libraries(qiwu_programs_ui_pch PRIVATE qiwu_ui_shared Qt6::Test)
    set_target_properties(qiwu_programs_ui_pch PROPERTIES AUTOMOC OFF)
    qiwu_optimise_not(qiwu_programs_ui_pch)
    qiwu_precompile(qiwu_programs_ui_pch ${header})
  endif()
endfunction()

function(qiwu_optimise_not target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Test code is compiled without optimisation in every build: it is a third
# cheaper to compile, and what it tests (core and screens) keeps the build's
# own optimisation. Benches measure their own loops, so they keep it; they
# read no precompiled header, which is built for -O0.
#   qiwu_test_code(<target> core|ui)
function(qiwu_test_code target set)
  qiwu_optimise_not(${target})
  qiwu_precompile(${target} REUSE qiwu_programs_${set}_pch)
endfunction()

#   qiwu_add_program(<name> core|ui|ui-static <sources...>)
# ui-static links the screens' static libraries as the shipped program does,
# for a bench whose figure depends on how the program is linked (start-up).
function(qiwu_add_program name set)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  if(set STREQUAL "ui-static")
    target_link_libraries(${name} PRIVATE qiwu_ui Qt6::Test)
  elseif(set STREQUAL "ui")
    target_link_libraries(${name} PRIVATE qiwu_ui_shared Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE qiwu_core_shared Qt6::Test)
  endif()
endfunction()
