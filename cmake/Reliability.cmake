# Fault tests over the built worker and the readers, and the fuzz targets of
# Fuzz/ in fuzzing builds (cmake/Sanitize.cmake holds their options).
if(QUENLY_BUILD_TESTS)
  quenly_add_test(fault_tests Tests/FaultTests.cpp)
endif()

if(QUENLY_FUZZ)
  include(Fuzz/Fuzz.cmake)
endif()
