# Helpers for test programs that need a particular set of engine libraries
# or a running server. Included by tests/CMakeLists.txt before any area.

# qlm_fake_library(<target> <library name> <folder>)
#
# The recording fake engine (tests/fake_engine) built as lib<library name>.so
# in <folder>, where the client library's "beside myself" search finds it.
function(qlm_fake_library target role folder)
  add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/tests/fake_engine/fake_engine.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fake_engine)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${role}
    LIBRARY_OUTPUT_DIRECTORY ${folder})
endfunction()

# qlm_client_env_test(<name> <folder> <sources...>)
#
# <name>_u and <name>_m, each run from <folder> with a copy of its client
# library there, so that the libraries the client library binds are exactly
# those the test put in <folder>.
function(qlm_client_env_test name folder)
  qlm_text_unit_test(${name} SOURCES ${ARGN})
  foreach(variant u m)
    set(library oscllib_32${variant}_1_2)
    set(copy ${folder}/${CMAKE_SHARED_LIBRARY_PREFIX}${library}${CMAKE_SHARED_LIBRARY_SUFFIX})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> ${copy}
      DEPENDS ${library}
      COMMENT "Copying ${library} for ${name}_${variant}")
    add_custom_target(${name}_${variant}_library DEPENDS ${copy})
    add_dependencies(${name}_${variant} ${name}_${variant}_library)
    set_target_properties(${name}_${variant} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${folder}
      BUILD_WITH_INSTALL_RPATH TRUE
      INSTALL_RPATH "$ORIGIN")
    target_include_directories(${name}_${variant} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fake_engine)
    target_link_libraries(${name}_${variant} PRIVATE ${CMAKE_DL_LIBS})
  endforeach()
endfunction()

# qlm_server_text_unit_test(<name> <sources...>)
#
# <name>_u and <name>_m against a real osclsrv that each program starts for
# itself (tests/engine/server_process), through the engine library beside
# the client library in the build's bin folder; and the same programs once
# more as <name>_u_local and <name>_m_local, with their databases in a local
# directory that the engine library serves in-process
# (tests/engine/database_place). They share the fixture
# tests/database/schema_helpers.h.
function(qlm_server_text_unit_test name)
  qlm_text_unit_test(${name} SOURCES ${ARGN}
    ${CMAKE_SOURCE_DIR}/tests/engine/server_process.cpp
    ${CMAKE_SOURCE_DIR}/tests/engine/database_place.cpp
    LIBS Boost::filesystem Boost::system)
  foreach(variant u m)
    target_include_directories(${name}_${variant} PRIVATE ${CMAKE_SOURCE_DIR}/tests/engine
      ${CMAKE_SOURCE_DIR}/tests/database)
    target_compile_definitions(${name}_${variant} PRIVATE
      QLM_OSCLSRV_PATH="$<TARGET_FILE:osclsrv>")
    add_dependencies(${name}_${variant} osclsrv oscleng_32_1_2)
    add_test(NAME ${name}_${variant}_local COMMAND ${name}_${variant}
      --log_level=test_suite --report_level=short -- --local)
    qlm_label_test_area(${name}_${variant}_local)
  endforeach()
endfunction()
