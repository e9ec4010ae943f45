# Fuzz targets (clang's libFuzzer); off by default.
#
# With QUORVEL_FUZZ on, the core sources are compiled a second time into
# quorvel_core_fuzz with coverage instrumentation and AddressSanitizer and
# UndefinedBehaviorSanitizer (coverage alone with QUORVEL_FUZZ_SANITIZERS
# off), and every tests/fuzz/fuzz_*.cpp becomes one
# libFuzzer executable of the same name. The targets keep their areas in
# files in memory (msgbase/memory_files.h): nothing of an input touches the
# disk. quorvel_fuzz_corpus writes the seed
# corpora under tests/fuzz/corpus/ again from the program's own message-base
# code (the target fuzz_corpus runs it on the source tree).
option(QUORVEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
# Off: coverage instrumentation alone, for throughput: crashes, hangs and the
# targets' own checks are still caught, memory errors and leaks are not.
option(QUORVEL_FUZZ_SANITIZERS "Build the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer" ON)

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (configure with CXX=clang++); "
                        "the compiler is ${CMAKE_CXX_COMPILER_ID}")
  endif()

  if(QUORVEL_FUZZ_SANITIZERS)
    # Without the vptr check: it looks up the dynamic type of the object at
    # every virtual call and member access, a third of the time of an input,
    # and guards nothing here that AddressSanitizer does not (the program
    # casts its class hierarchies down only with dynamic_cast, and an object
    # used after its end is AddressSanitizer's to report).
    set(QUORVEL_FUZZ_SANITIZE ",address,undefined")
    set(QUORVEL_FUZZ_SANITIZER_FLAGS -fno-sanitize-recover=undefined -fno-sanitize=vptr)
  else()
    set(QUORVEL_FUZZ_SANITIZE "")
    set(QUORVEL_FUZZ_SANITIZER_FLAGS "")
  endif()
  set(QUORVEL_FUZZ_COMPILE_FLAGS
      -fsanitize=fuzzer-no-link${QUORVEL_FUZZ_SANITIZE}
      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz_coverage_ignore.txt
      ${QUORVEL_FUZZ_SANITIZER_FLAGS}
      -fno-omit-frame-pointer
      -g)
  set(QUORVEL_FUZZ_LINK_FLAGS -fsanitize=fuzzer${QUORVEL_FUZZ_SANITIZE})

  add_library(quorvel_core_fuzz STATIC ${QUORVEL_CORE_SOURCES})
  target_include_directories(quorvel_core_fuzz PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  # Full source paths (no prefix map), so that reports name the files.
  target_compile_options(quorvel_core_fuzz PUBLIC ${QUORVEL_FUZZ_COMPILE_FLAGS})

  add_library(quorvel_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp
      ${CMAKE_SOURCE_DIR}/tests/fuzz/job_support.cpp)
  target_link_libraries(quorvel_fuzz_support PUBLIC quorvel_core_fuzz)

  file(GLOB QUORVEL_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  list(REMOVE_ITEM QUORVEL_FUZZ_TARGET_SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp)
  set(QUORVEL_FUZZ_TARGETS "")
  foreach(source ${QUORVEL_FUZZ_TARGET_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE quorvel_fuzz_support)
    target_link_options(${name} PRIVATE ${QUORVEL_FUZZ_LINK_FLAGS})
    list(APPEND QUORVEL_FUZZ_TARGETS ${name})
  endforeach()
  add_custom_target(fuzz_targets DEPENDS ${QUORVEL_FUZZ_TARGETS})

  # The seed generator uses the ordinary build of the core: it is a plain
  # program, not a fuzz target.
  add_executable(quorvel_fuzz_corpus
      ${CMAKE_SOURCE_DIR}/tests/fuzz/make_corpus.cpp
      ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_support.cpp
      ${CMAKE_SOURCE_DIR}/tests/fuzz/job_support.cpp)
  target_link_libraries(quorvel_fuzz_corpus PRIVATE quorvel_core)
  add_custom_target(fuzz_corpus
      COMMAND quorvel_fuzz_corpus ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus
      DEPENDS quorvel_fuzz_corpus
      COMMENT "Writing the fuzz seed corpora"
      VERBATIM)
endif()
