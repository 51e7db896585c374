# Hardened binaries, as Debian builds its packages: a stack protector, libc
# calls checked against the sizes the compiler knows, relocations made
# read-only and bound before main, position-independent executables. On by
# default, for every target below (the worker, its libraries, the client and
# what the tests load); the package takes the same binaries.
option(QUENLY_HARDEN "Build hardened binaries (stack protector, fortified calls, RELRO, PIE)" ON)

if(QUENLY_HARDEN)
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need optimisation (glibc warns without it), and the
  # sanitizers replace those calls with their own checks.
  if(NOT (QUENLY_SANITIZE OR QUENLY_FUZZ))
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
