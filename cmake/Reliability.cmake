# Fault tests over the built worker and the readers, and the fuzz targets of
# Fuzz/ in fuzzing builds (cmake/Sanitize.cmake holds their options).
quenly_add_test(fault_tests Tests/FaultTests.cpp)
target_link_libraries(fault_tests PRIVATE quenly_ocr_test_support quenly_office_packages)

if(QUENLY_FUZZ)
  include(Fuzz/Fuzz.cmake)
endif()
