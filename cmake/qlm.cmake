# Build helpers shared by every folder.

macro(qlm_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${dir})
  endif()
endmacro()

# Parts of the client library, in the order they are linked.
set_property(GLOBAL PROPERTY QLM_CLIENT_PARTS "")

# qlm_text_objects(<name> <sources...>)
#
# Compiles one source list twice: <name>_u with wide text (_TCHAR is
# wchar_t) and <name>_m with narrow text (_TCHAR is char), and records
# <name> as a part of the client library.
function(qlm_text_objects name)
  foreach(variant u m)
    add_library(${name}_${variant} OBJECT ${ARGN})
    target_include_directories(${name}_${variant} PUBLIC ${CMAKE_SOURCE_DIR}/source)
    target_compile_definitions(${name}_${variant} PUBLIC
      QLM_ANSI_CODEPAGE=${QLM_ANSI_CODEPAGE})
    if(variant STREQUAL "u")
      target_compile_definitions(${name}_${variant} PUBLIC UNICODE _UNICODE)
    endif()
    target_link_libraries(${name}_${variant} PUBLIC qlm_platform Boost::headers)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QLM_CLIENT_PARTS ${name})
endfunction()

# qlm_add_client_library(<u|m> <target>)
function(qlm_add_client_library variant target)
  get_property(parts GLOBAL PROPERTY QLM_CLIENT_PARTS)
  if(NOT parts)
    return()
  endif()
  add_library(${target} SHARED)
  foreach(part ${parts})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${part}_${variant}>)
    # Usage requirements (include folders, text definitions) of every part.
    target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:${part}_${variant}>)
  endforeach()
  target_link_libraries(${target} PUBLIC qlm_platform
    Boost::thread Boost::filesystem Boost::system Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# qlm_unit_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
#
# A Boost.Test program registered with CTest under its own name.
function(qlm_unit_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  # Under the sanitizers the test programs' own code is compiled lightly
  # (the library and engine they test keep the build's optimization): Boost.Test
  # cases instrumented at -O2 with full debug information cost most of the
  # sanitizer build's time, and line tables are all a report needs.
  if(QLM_SANITIZE)
    target_compile_options(${name} PRIVATE -O1 -g1)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/source ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Boost::unit_test_framework)
  target_compile_definitions(${name} PRIVATE BOOST_TEST_DYN_LINK)
  add_test(NAME ${name} COMMAND ${name} --log_level=test_suite --report_level=short)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
  qlm_label_test_area(${name})
endfunction()

# qlm_label_test_area(<test>)
#
# Labels a test with the test area (folder of tests/) it is defined in, so
# that `ctest -L AREA` / `-LE AREA` can pick areas.
function(qlm_label_test_area test)
  if(QLM_TEST_AREA)
    set_property(TEST ${test} APPEND PROPERTY LABELS ${QLM_TEST_AREA})
  endif()
endfunction()

# qlm_text_unit_test(<name> SOURCES <files...> [LIBS <targets...>])
#
# The same test program built against the wide and the narrow client
# library: <name>_u and <name>_m.
function(qlm_text_unit_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  qlm_unit_test(${name}_u SOURCES ${arg_SOURCES} LIBS oscllib_32u_1_2 ${arg_LIBS})
  qlm_unit_test(${name}_m SOURCES ${arg_SOURCES} LIBS oscllib_32m_1_2 ${arg_LIBS})
endfunction()
