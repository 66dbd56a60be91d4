# quorvix_module(NAME [DEPS lib...] [TEST_DEPS lib...])
# One static library from every *.cpp below the module folder outside tests/ folders, and its
# tests from every tests/ folder below it: *_test.cpp become NAME_tests (label unit),
# *_race.cpp become NAME_race (label race), *_e2e.cpp become NAME_e2e (label e2e: tests that
# start real processes), and *_fixture.cpp the library NAME_fixtures, compiled once and linked
# by all of them. Every test program links the test kit (testkit/).
function(quorvix_module name)
    cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    # A folder below with its own CMakeLists.txt is a module of its own.
    file(GLOB_RECURSE nested RELATIVE ${dir} CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
    foreach(n ${nested})
        get_filename_component(n ${n} DIRECTORY)
        list(FILTER all_sources EXCLUDE REGEX "^${dir}/${n}/")
    endforeach()
    set(sources)
    set(fixtures)
    set(unit_tests)
    set(race_tests)
    set(e2e_tests)
    foreach(f ${all_sources})
        file(RELATIVE_PATH rel ${dir} ${f})
        if(rel MATCHES "(^|/)tests/")
            if(rel MATCHES "_test\\.cpp$")
                list(APPEND unit_tests ${f})
            elseif(rel MATCHES "_race\\.cpp$")
                list(APPEND race_tests ${f})
            elseif(rel MATCHES "_e2e\\.cpp$")
                list(APPEND e2e_tests ${f})
            elseif(rel MATCHES "_fixture\\.cpp$")
                list(APPEND fixtures ${f})
            endif()
        else()
            list(APPEND sources ${f})
        endif()
    endforeach()

    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${M_DEPS} Threads::Threads)
    endif()

    if(fixtures)
        add_library(${name}_fixtures STATIC ${fixtures})
        target_link_libraries(${name}_fixtures PUBLIC ${name} ${M_TEST_DEPS} testkit GTest::gtest
                                                      GTest::gmock)
        quorvix_test_headers(${name}_fixtures)
    endif()
    foreach(kind tests race e2e)
        if(kind STREQUAL "tests")
            set(files ${unit_tests})
            set(label unit)
        else()
            set(files ${${kind}_tests})
            set(label ${kind})
        endif()
        if(files)
            add_executable(${name}_${kind} ${files})
            target_link_libraries(${name}_${kind} PRIVATE ${name} ${M_TEST_DEPS})
            if(fixtures)
                target_link_libraries(${name}_${kind} PRIVATE ${name}_fixtures)
            endif()
            quorvix_test_program(${name}_${kind} ${label})
        endif()
    endforeach()
    if(race_tests)
        add_dependencies(race_tests ${name}_race)
    endif()
endfunction()

# quorvix_gui_tests(NAME [DEPS lib...]): widget tests from tests/*_gui.cpp below the module
# folder -> NAME_gui (label gui), run on the offscreen Qt platform, without a display.
function(quorvix_gui_tests name)
    cmake_parse_arguments(G "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE gui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_gui.cpp)
    if(NOT gui_sources)
        return()
    endif()
    add_executable(${name}_gui ${gui_sources})
    target_link_libraries(${name}_gui PRIVATE ${name} ${G_DEPS})
    if(TARGET ${name}_fixtures)
        target_link_libraries(${name}_gui PRIVATE ${name}_fixtures)
    endif()
    quorvix_test_program(${name}_gui gui ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# quorvix_test_program(TARGET LABEL [test properties...]): makes TARGET a GoogleTest program of
# the suite: the test kit, GoogleTest's main, the source and build folders as
# QUORVIX_SOURCE_DIR and QUORVIX_BINARY_DIR, the shared precompiled headers, and its tests
# known to CTest under LABEL.
function(quorvix_test_program target label)
    # The sanitizer runs take no widget tests (.ci/run): their trees do not build them.
    if(QUORVIX_SANITIZE AND label STREQUAL "gui")
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    target_link_libraries(${target} PRIVATE testkit GTest::gtest_main GTest::gmock)
    quorvix_test_headers(${target})
    gtest_discover_tests(${target} PROPERTIES LABELS ${label} ${ARGN} DISCOVERY_TIMEOUT 60)
endfunction()

# quorvix_test_path(TARGET MACRO PROGRAM): MACRO names the built PROGRAM (a target) as a path
# for TARGET's sources, through the test kit; a source that uses it includes testkit/Paths.h.
# No absolute path goes into a test's compile, so ccache serves a fresh clone in another folder.
function(quorvix_test_path target macro program)
    target_compile_definitions(${target} PRIVATE
        "${macro}=testkit::BuiltFile(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>\")")
endfunction()

# quorvix_test_headers(TARGET): test code compiled with the test programs' shared precompiled
# headers. Test sources are most of the compile time, and most of theirs is GoogleTest's and
# Qt's headers: the test programs share precompiled headers, made once per kind of program (with Qt
# and without: Qt's flags differ). The programs are only noted here; quorvix_test_pch(), called
# once all of them exist, sees which links Qt.
function(quorvix_test_headers target)
    set_property(GLOBAL APPEND PROPERTY QUORVIX_TEST_TARGETS ${target})
endfunction()

# Whether `target` links Qt, itself or through the libraries it links.
function(_quorvix_links_qt target out)
    set(queue ${target})
    set(seen)
    set(${out} FALSE PARENT_SCOPE)
    while(queue)
        list(POP_FRONT queue t)
        if(t MATCHES "^\\$<LINK_ONLY:(.+)>$")
            set(t ${CMAKE_MATCH_1})
        endif()
        if(t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        if(t MATCHES "^Qt6::")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(NOT TARGET ${t})
            continue()
        endif()
        get_target_property(imported ${t} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(libs ${t} LINK_LIBRARIES)
        get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
        foreach(l IN LISTS libs ilibs)
            if(l AND NOT l MATCHES "-NOTFOUND$")
                list(APPEND queue ${l})
            endif()
        endforeach()
    endwhile()
endfunction()

# Makes the shared precompiled headers and gives each test program the one of its kind.
# ccache serves them only with -fpch-preprocess and CCACHE_SLOPPINESS=pch_defines,time_macros
# (scripts/build.sh).
function(quorvix_test_pch)
    set(plain <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem> <functional> <map>
              <memory> <string> <thread> <vector>)
    add_library(quorvix_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
    target_link_libraries(quorvix_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(quorvix_test_pch PRIVATE ${plain})
    set(donors quorvix_test_pch)
    find_package(Qt6 QUIET COMPONENTS Widgets)
    if(TARGET Qt6::Widgets)
        add_library(quorvix_test_pch_qt STATIC ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
        target_link_libraries(quorvix_test_pch_qt PRIVATE GTest::gtest GTest::gmock Qt6::Widgets
                                                          Threads::Threads)
        target_precompile_headers(quorvix_test_pch_qt PRIVATE ${plain} <QApplication> <QWidget>
                                  <QDialog> <QLabel> <QLineEdit> <QPushButton> <QComboBox>
                                  <QCheckBox> <QTreeWidget> <QTimer>)
        list(APPEND donors quorvix_test_pch_qt)
    endif()
    # GCC 12 loses the system header mark of a precompiled header's code for the warnings it
    # finds after inlining, and reports std::string's own copies as overflows: those four are
    # off for the test programs (the products keep them).
    set(options -fpch-preprocess)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list(APPEND options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                            -Wno-restrict)
    endif()
    foreach(d ${donors})
        target_compile_options(${d} PRIVATE ${options})
    endforeach()
    get_property(targets GLOBAL PROPERTY QUORVIX_TEST_TARGETS)
    foreach(t ${targets})
        _quorvix_links_qt(${t} qt)
        if(qt AND TARGET quorvix_test_pch_qt)
            target_precompile_headers(${t} REUSE_FROM quorvix_test_pch_qt)
        else()
            target_precompile_headers(${t} REUSE_FROM quorvix_test_pch)
        endif()
        target_compile_options(${t} PRIVATE ${options})
    endforeach()
endfunction()

# quorvix_targets_below(DIR OUT): the targets made in DIR and in the folders below it.
function(quorvix_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(d ${subdirs})
        quorvix_targets_below(${d} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# quorvix_unity(TARGET...): each target compiles its C++ sources in batches of
# QUORVIX_UNITY_BATCH, each batch one translation unit that includes them. Most of a source's
# compile is the headers it includes and the inline code they bring, which a batch compiles
# once: the tree builds in half the CPU time. The batch files name the sources relative
# to the source root, so ccache still serves a clone in another folder. A source whose names
# clash with a neighbour's is mended, not left out.
function(quorvix_unity)
    foreach(t ${ARGN})
        get_target_property(type ${t} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
           OR t MATCHES "^quorvix_test_pch")
            continue()
        endif()
        get_target_property(sources ${t} SOURCES)
        get_target_property(source_dir ${t} SOURCE_DIR)
        set(batchable)
        foreach(s ${sources})
            if(NOT s MATCHES "\\.cpp$" OR s MATCHES "^\\$<")
                continue()
            endif()
            if(NOT IS_ABSOLUTE ${s})
                set(s ${source_dir}/${s})
            endif()
            # A source with definitions of its own compiles alone.
            get_source_file_property(defs ${s} TARGET_DIRECTORY ${t} COMPILE_DEFINITIONS)
            if(defs OR NOT s MATCHES "^${PROJECT_SOURCE_DIR}/")
                continue()
            endif()
            list(APPEND batchable ${s})
        endforeach()
        list(LENGTH batchable count)
        if(count LESS 2)
            continue()
        endif()
        list(SORT batchable)
        set(index 0)
        while(batchable)
            set(content "")
            set(batch)
            foreach(i RANGE 1 ${QUORVIX_UNITY_BATCH})
                if(NOT batchable)
                    break()
                endif()
                list(POP_FRONT batchable s)
                list(APPEND batch ${s})
                file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
                string(APPEND content "#include \"${rel}\"\n")
            endforeach()
            set(file ${CMAKE_BINARY_DIR}/unity/${t}_${index}.cpp)
            file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
            set_source_files_properties(${batch} TARGET_DIRECTORY ${t} PROPERTIES
                                        HEADER_FILE_ONLY ON)
            target_sources(${t} PRIVATE ${file})
            math(EXPR index "${index} + 1")
        endwhile()
    endforeach()
endfunction()
