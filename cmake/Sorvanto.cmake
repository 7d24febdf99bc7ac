# Shared build rules: one static library per folder of src/, warnings per target,
# and one test program per folder of src/.

# Warnings for every target of ours. The byte level adds -Wconversion, where a
# silent narrowing is a bug.
function(sorvanto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wpedantic)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
  if(SORVANTO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# sorvanto_library(NAME [BYTE_LEVEL] LIBS ... [EXCLUDE file...]): every .cpp and .h of the calling folder.
function(sorvanto_library name)
  cmake_parse_arguments(ARG "BYTE_LEVEL" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(NOT cpp_sources)
    # A folder whose code has not been written yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  # The window module (src/gui) takes these libraries into a shared object.
  # Nothing is ever interposed on them, so calls inside stay direct and inlinable.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  sorvanto_warnings(${name})
  if(ARG_BYTE_LEVEL)
    target_compile_options(${name} PRIVATE -Wconversion -Wsign-conversion)
  else()
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# sorvanto_test(NAME [OWN_MAIN] LIBS ... [SOURCES ...]): a GoogleTest program of
# every .cpp of the calling folder (or the SOURCES given), registered with CTest.
# OWN_MAIN: the sources bring main() (to create a QCoreApplication or QApplication);
# otherwise GoogleTest's main is linked. The tests run without a display. Every
# test program links the shared support of tests/support (TempHome, RunProgram).
function(sorvanto_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} sorvanto_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    SORVANTO_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    SORVANTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SORVANTO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  sorvanto_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    TIMEOUT 300)
endfunction()
