# nivello_library(<name> [DEPS <targets>...])
# One static library per source folder; every .cpp of the folder (recursively) belongs to it.
function(nivello_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    # A subfolder with a CMakeLists.txt of its own is a library of its own.
    file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(own_list IN LISTS own_lists)
        get_filename_component(own_dir ${own_list} DIRECTORY)
        list(FILTER sources EXCLUDE REGEX "^${own_dir}/")
    endforeach()
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.cpp$")
    if(NOT compiled)
        # A folder whose code has not arrived yet: nothing to build, only what it depends on.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    nivello_unity_apart(${name})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(name STREQUAL "nivello_platform")
        nivello_precompile(${name} CORE)
    elseif(name STREQUAL "nivello_hotkeys")
        nivello_precompile(${name} GUI)
    else()
        nivello_precompile(${name} WIDGETS SHARED libraries)
    endif()
endfunction()

# nivello_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...])
# One test executable with the shared test main; every test case becomes one CTest test, so each runs
# in a fresh process with its own temporary HOME. The executable also gets the reset hooks of the libraries
# it links and of those below them, so that it passes when run as a whole too.
function(nivello_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        return() # a folder whose tests have not arrived yet
    endif()
    add_executable(${name} ${ARG_SOURCES})
    nivello_unity_apart(${name})
    set(resets)
    if(nivello_depot IN_LIST ARG_LIBS OR nivello_shell IN_LIST ARG_LIBS)
        list(APPEND resets nivello_testresets_depot)
    endif()
    if(nivello_hiding IN_LIST ARG_LIBS OR nivello_depot IN_LIST ARG_LIBS OR nivello_shell IN_LIST ARG_LIBS)
        list(APPEND resets nivello_testresets_hiding nivello_testresets_vault nivello_testresets_foundation)
    elseif(nivello_vault IN_LIST ARG_LIBS OR nivello_notes IN_LIST ARG_LIBS)
        list(APPEND resets nivello_testresets_vault nivello_testresets_foundation)
    elseif(nivello_foundation IN_LIST ARG_LIBS)
        list(APPEND resets nivello_testresets_foundation)
    endif()
    target_link_libraries(${name} PRIVATE nivello_testsupport ${resets} ${ARG_LIBS})
    # The test support links Qt Widgets for every test program.
    nivello_precompile(${name} WIDGETS SHARED tests <gtest/gtest.h> <gmock/gmock.h>)
    # A case's limit catches a hang, not a slow machine: a sanitizer build on two loaded cores runs a case several
    # times slower than a quiet one.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# Precompiled headers: the toolkit's and the standard library's headers that most of our sources include,
# parsed once per target instead of once per source (a source's own includes still say what it needs).
# Three sets, by the highest Qt module a target may include: the platform library has only Qt Core, the hot
# keys Qt Gui, everything above Qt Widgets.
set(NIVELLO_PCH_CORE
    <algorithm> <atomic> <cerrno> <cstdint> <cstring> <functional> <memory> <mutex> <optional> <string>
    <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
    <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QVariantMap>)
set(NIVELLO_PCH_GUI ${NIVELLO_PCH_CORE} <QColor> <QGuiApplication> <QImage> <QPainter> <QPainterPath>)
set(NIVELLO_PCH_WIDGETS ${NIVELLO_PCH_GUI} <QAction> <QApplication> <QLabel> <QLineEdit> <QMenu> <QPushButton>
    <QWidget>)

# nivello_precompile(<target> CORE|GUI|WIDGETS [SHARED <group>] [<more headers>...])
# The targets of one SHARED group (the same headers, compiled with the same flags) use the precompiled header of the
# group's first target instead of each making its own: a precompiled header is about 150-190 MB, which for every
# library, test and benchmark program was 6 GB of each build folder, and each took as long to make as a batch of
# sources. The group's first target must be one the others are built after anyway (a library they link).
function(nivello_precompile target level)
    if(NOT NIVELLO_PCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "SHARED" "" ${ARGN})
    if(ARG_SHARED)
        get_property(owner GLOBAL PROPERTY NIVELLO_PCH_OWNER_${ARG_SHARED})
        if(owner)
            target_precompile_headers(${target} REUSE_FROM ${owner})
            return()
        endif()
        set_property(GLOBAL PROPERTY NIVELLO_PCH_OWNER_${ARG_SHARED} ${target})
    endif()
    set(headers ${NIVELLO_PCH_${level}} ${ARG_UNPARSED_ARGUMENTS})
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
