# Sanitized builds. QUENLY_SANITIZE builds everything with AddressSanitizer and
# UBSan (scripts/test-sanitizers.sh, into build-asan/); QUENLY_FUZZ, with clang,
# also instruments everything for libFuzzer and adds the targets of Fuzz/
# (Fuzz/run.sh, into build-fuzz/). Included before any target so every one of
# them, shared libraries included, gets the flags.
option(QUENLY_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUENLY_FUZZ "Build the libFuzzer targets of Fuzz/ (clang only)" OFF)

if(QUENLY_SANITIZE OR QUENLY_FUZZ)
  # Undefined behaviour stops the run instead of printing and going on.
  set(QUENLY_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${QUENLY_SANITIZER_FLAGS})
  add_link_options(${QUENLY_SANITIZER_FLAGS})
  # Tests that measure or cap a process's memory know they cannot under sanitizers.
  add_compile_definitions(QUENLY_SANITIZED=1)
endif()
if(QUENLY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENLY_FUZZ needs clang (Fuzz/run.sh picks clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
