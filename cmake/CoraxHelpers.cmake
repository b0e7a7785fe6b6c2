# corax_shared_library(NAME SOURCES ... EXPORTS <file> [LIBS ...])
# Builds a shared library whose dynamic symbol table holds exactly the names
# listed in <file> (one per line), and adds a test that checks it.
function(corax_shared_library name)
    cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(STRINGS ${ARG_EXPORTS} names REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    list(JOIN names ";\n        " joined)
    file(WRITE ${script} "{\n    global:\n        ${joined};\n    local: *;\n};\n")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${script}" "LINKER:--no-undefined")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script} ${ARG_EXPORTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    if(ARG_LIBS)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    endif()
    if(CORAX_BUILD_TESTS)
        add_test(NAME exports.${name}
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${name}> ${ARG_EXPORTS})
    endif()
endfunction()

# corax_gtest(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable, registered with CTest test by test.
function(corax_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    # Where tests find fixtures and the programs they start.
    target_compile_definitions(${name} PRIVATE CORAX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               CORAX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# corax_fuzz_target(NAME SOURCES ... LIBS ...)
# With CORAX_FUZZ a libFuzzer binary; otherwise the same entry point linked to a
# replay driver, so the committed corpus runs as a test in every build.
# The corpus lives in fuzz/corpus/<NAME>/.
function(corax_fuzz_target name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    if(CORAX_FUZZ)
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        if(CORAX_BUILD_TESTS)
            add_test(NAME fuzz.${name}
                     COMMAND fuzz_${name} -runs=20000 -max_len=4096 -rss_limit_mb=2048 ${corpus})
            set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
        endif()
    else()
        target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
        if(CORAX_BUILD_TESTS)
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
