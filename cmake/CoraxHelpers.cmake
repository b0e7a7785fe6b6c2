# corax_shared_library(NAME SOURCES ... EXPORTS <file>... [LIBS ...])
# Builds a shared library whose dynamic symbol table holds exactly the names
# listed in the <file>s (one per line), and adds a test that checks it.
function(corax_shared_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;EXPORTS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    set(names)
    foreach(list_file IN LISTS ARG_EXPORTS)
        file(STRINGS ${list_file} listed REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
        list(APPEND names ${listed})
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(all_exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    list(JOIN names "\n" names_text)
    file(WRITE ${all_exports} "${names_text}\n")
    list(JOIN names ";\n        " joined)
    file(WRITE ${script} "{\n    global:\n        ${joined};\n    local: *;\n};\n")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
    # Every symbol resolved at link time, so a missing library shows up here
    # and not when a program loads this one. Not with clang's sanitizers: their
    # runtime is linked into the executable only, and the library's calls into
    # it stay open until then.
    if(NOT (CORAX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
        target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script} ${ARG_EXPORTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    if(ARG_LIBS)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    endif()
    if(CORAX_BUILD_TESTS)
        add_test(NAME exports.${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${name}> ${all_exports})
    endif()
endfunction()

# GoogleTest's and GoogleMock's headers, compiled once per build tree and
# reused by the tests (parsing them is about a second of every test file).
# A precompiled header is refused when the code model differs (-Winvalid-pch
# with -Werror makes that an error instead of a silently slower build). The
# owner is an executable like the tests, so it has their -fPIE; a test that
# links Qt gets -fPIC from Qt's targets and compiles without the header
# rather than forcing -fPIC on every test, which would change what the -O2
# build's compiler inlines and warns about.
# Called once, in tests/CMakeLists.txt.
function(corax_gtest_pch)
    add_executable(corax_gtest_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/common/gtest_pch.cpp)
    target_link_libraries(corax_gtest_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(corax_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# Sets <out> to TRUE when something <target> links, directly or through other
# targets, asks its users for -fPIC.
function(corax_links_pic target out)
    set(queue ${target})
    set(seen)
    while(queue)
        list(POP_FRONT queue current)
        if(current MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(current ${CMAKE_MATCH_1})
        endif()
        if(NOT TARGET ${current} OR current IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(options ${current} INTERFACE_COMPILE_OPTIONS)
        if(options AND "-fPIC" IN_LIST options)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        get_target_property(type ${current} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(libs ${current} LINK_LIBRARIES)
            if(libs)
                list(APPEND queue ${libs})
            endif()
        endif()
        get_target_property(libs ${current} INTERFACE_LINK_LIBRARIES)
        if(libs)
            list(APPEND queue ${libs})
        endif()
    endwhile()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# Deferred to the end of the test's folder, when everything it links is known.
function(corax_gtest_use_pch name)
    corax_links_pic(${name} pic)
    if(NOT pic)
        target_precompile_headers(${name} REUSE_FROM corax_gtest_pch)
    endif()
endfunction()

# corax_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [COST n] [SINGLE_THREADED])
# One GoogleTest executable, registered with CTest test by test.
# COST: a long test's expected seconds, so a parallel ctest starts it first
# on a fresh tree (no timings recorded yet) instead of leaving it for last.
# SINGLE_THREADED: neither the test nor anything it starts creates a thread,
# so ThreadSanitizer has nothing to check there and the TSan build
# (CORAX_THREADED_TESTS_ONLY) leaves it out. Leave it off when in doubt.
function(corax_gtest name)
    cmake_parse_arguments(ARG "SINGLE_THREADED" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
    set(skipped FALSE)
    if(ARG_SINGLE_THREADED AND CORAX_THREADED_TESTS_ONLY)
        # Still defined, so the caller's own settings for it keep working.
        set(skipped TRUE)
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    else()
        add_executable(${name} ${ARG_SOURCES})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # (a deferred call's arguments are read when it runs, so the name goes in now)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL corax_gtest_use_pch [[${name}]])")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Where tests find fixtures and the programs they start.
    target_compile_definitions(${name} PRIVATE CORAX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               CORAX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(skipped)
        return()
    endif()
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(ARG_COST)
        list(APPEND props COST ${ARG_COST})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# corax_fuzz_target(NAME SOURCES ... LIBS ... [RUNS n] [MAX_TIME s])
# With CORAX_FUZZ a libFuzzer binary; otherwise the same entry point linked to a
# replay driver, so the committed corpus runs as a test in every build.
# The corpus lives in fuzz/corpus/<NAME>/. The fuzz test stops after RUNS
# inputs (20,000) or MAX_TIME seconds (60), whichever comes first, so one slow
# target cannot hold up the pipeline.
function(corax_fuzz_target name)
    cmake_parse_arguments(ARG "" "RUNS;MAX_TIME" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_RUNS)
        set(ARG_RUNS 20000)
    endif()
    if(NOT ARG_MAX_TIME)
        set(ARG_MAX_TIME 60)
    endif()
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    # Built where it runs: as a libFuzzer target or as a corpus replay test.
    if(CORAX_FUZZ OR CORAX_FUZZ_REPLAY)
        add_executable(fuzz_${name} ${ARG_SOURCES})
    else()
        add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    endif()
    # fuzz_all builds every target (the fuzz preset builds only that).
    if(NOT TARGET fuzz_all)
        add_custom_target(fuzz_all)
    endif()
    add_dependencies(fuzz_all fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    if(CORAX_FUZZ)
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        if(CORAX_BUILD_TESTS)
            # New inputs go to a scratch folder (the first one named), never
            # into the committed seeds.
            set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
            file(MAKE_DIRECTORY ${scratch})
            add_test(NAME fuzz.${name}
                     COMMAND fuzz_${name} -runs=${ARG_RUNS} -max_total_time=${ARG_MAX_TIME}
                             -max_len=4096 -rss_limit_mb=2048 ${scratch} ${corpus})
            math(EXPR timeout "${ARG_MAX_TIME} + 240")
            set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
        endif()
    else()
        # One replay driver for every target, compiled once.
        if(NOT TARGET corax_fuzz_replay_main)
            add_library(corax_fuzz_replay_main STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
        endif()
        target_link_libraries(fuzz_${name} PRIVATE corax_fuzz_replay_main)
        if(CORAX_BUILD_TESTS AND CORAX_FUZZ_REPLAY)
            add_test(NAME fuzz_replay.${name} COMMAND fuzz_${name} ${corpus})
            set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz_replay TIMEOUT 120)
        endif()
    endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so a new module's folder needs no edit of its parent.
function(corax_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# corax_qt_test(NAME SOURCES ... LIBS ... [TIMEOUT s])
# One QtTest executable (moc on), run as one CTest test on the offscreen
# platform, so window tests need no display. Built only with CORAX_QT.
function(corax_qt_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT CORAX_QT)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE CORAX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               CORAX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS qt TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
