# What keeps the build light: precompiled headers shared between targets, and the level of debug
# information.

# Debug information. Line tables and function names are enough for backtraces and sanitizer reports,
# and they cost about a third less compile time than full information: the default for optimised
# builds. -DQUILL_DEBUG_INFO=2 gives full information for a debugger (the default of Debug builds).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(quill_debug_default 2)
else()
  set(quill_debug_default 1)
endif()
set(QUILL_DEBUG_INFO ${quill_debug_default} CACHE STRING "Debug information: 0 none, 1 line tables, 2 full")
foreach(lang C CXX)
  foreach(type DEBUG RELWITHDEBINFO)
    string(REGEX REPLACE "(^| )-g[0-3]?( |$)" "\\1-g${QUILL_DEBUG_INFO}\\2" CMAKE_${lang}_FLAGS_${type}
           "${CMAKE_${lang}_FLAGS_${type}}")
  endforeach()
endforeach()

# Precompiled headers: nearly every source parses the same standard-library, nlohmann-json, Qt and
# GoogleTest headers. One target of each kind compiles them once; the others of that kind reuse its
# header, which GCC accepts only when their compile flags agree: -Winvalid-pch says when one does not.
option(QUILL_PCH "Precompile the common headers" ON)
set(quill_pch_engine
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional> <limits> <map>
    <memory> <mutex> <optional> <set> <string> <string_view> <unordered_map> <utility> <variant> <vector>
    <nlohmann/json.hpp>)
set(quill_pch_qtcore ${quill_pch_engine} <QObject> <QPointer> <QString> <QTimer>)
set(quill_pch_widgets ${quill_pch_qtcore}
    <QAbstractButton> <QApplication> <QColor> <QHBoxLayout> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QMenu>
    <QMouseEvent> <QPainter> <QPainterPath> <QScrollArea> <QVBoxLayout> <QWidget>)
set(quill_pch_qtcore_test ${quill_pch_qtcore} <fstream> <thread> <gmock/gmock.h> <gtest/gtest.h>)
set(quill_pch_engine_test ${quill_pch_engine} <fstream> <thread> <gmock/gmock.h> <gtest/gtest.h>)
set(quill_pch_widgets_test ${quill_pch_widgets} <fstream> <thread> <QSignalSpy> <QTest> <gmock/gmock.h> <gtest/gtest.h>)
if(QUILL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Winvalid-pch)
endif()

# quill_shared_pch(<name> <kind> LIBS <library>... FOR <target>...): a small target <name> that links the
# libraries (so its compile flags are those of the targets listed) compiles the headers of <kind> (engine,
# qtcore, widgets, engine_test, qtcore_test, widgets_test) once; every target listed reuses them.
function(quill_shared_pch name kind)
  cmake_parse_arguments(Q "" "" "LIBS;FOR" ${ARGN})
  if(NOT QUILL_PCH)
    return()
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the precompiled headers of ${name}.\n")
  add_library(${name} OBJECT "${source}")
  target_link_libraries(${name} PRIVATE ${Q_LIBS})
  target_precompile_headers(${name} PRIVATE ${quill_pch_${kind}})
  foreach(target IN LISTS Q_FOR)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM ${name})
    endif()
  endforeach()
endfunction()

# quill_own_pch(<kind> <target>...): targets whose flags no other shares compile the headers themselves.
function(quill_own_pch kind)
  if(NOT QUILL_PCH)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_precompile_headers(${target} PRIVATE ${quill_pch_${kind}})
    endif()
  endforeach()
endfunction()

# Unity builds: each target's sources compiled in batches, so the headers they share are parsed once per
# batch rather than once per source.
option(QUILL_UNITY "Compile the application's libraries in batches" ON)

# quill_unity(<target>... [SKIP <source>...]): the targets' sources in batches; SKIP names sources kept
# out of them (helpers in anonymous namespaces that would meet a namesake in the same batch).
function(quill_unity)
  cmake_parse_arguments(Q "" "" "SKIP" ${ARGN})
  if(NOT QUILL_UNITY)
    return()
  endif()
  set_target_properties(${Q_UNPARSED_ARGUMENTS} PROPERTIES UNITY_BUILD ON)
  foreach(source IN LISTS Q_SKIP)
    set_source_files_properties("${CMAKE_SOURCE_DIR}/${source}" TARGET_DIRECTORY ${Q_UNPARSED_ARGUMENTS}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
