# Installed layout: the client on the PATH, the worker with its libraries in a
# private folder that the client looks in (bin/../lib/quenly-ocr), each finding
# its neighbours through an $ORIGIN-relative run path. Built trees keep their
# absolute build paths, so both work unmoved.
set(QUENLY_PRIVATE_DIR lib/quenly-ocr)
# Installing (and so cpack) takes what is built and builds nothing first: the
# package's own targets are built on their own (package_contents), without the
# tests and benchmarks that `all` holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set_target_properties(QuenlyOCRWorker quenly_core quenly_ocr PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS quenly-ocr RUNTIME DESTINATION bin)
install(TARGETS QuenlyOCRWorker quenly_core quenly_ocr
  RUNTIME DESTINATION ${QUENLY_PRIVATE_DIR}
  LIBRARY DESTINATION ${QUENLY_PRIVATE_DIR} NAMELINK_SKIP)

# The manual page, compressed as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/quenly-ocr.1.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/docs/quenly-ocr.1 > ${CMAKE_BINARY_DIR}/quenly-ocr.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/quenly-ocr.1 VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/docs/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/debian/changelog VERBATIM)
add_custom_target(quenly_manual ALL
  DEPENDS ${CMAKE_BINARY_DIR}/quenly-ocr.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/quenly-ocr.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz docs/debian/copyright DESTINATION share/doc/quenly-ocr)
install(FILES Tools/completion/quenly-ocr.bash DESTINATION share/bash-completion/completions
  RENAME quenly-ocr)
install(FILES README.md docs/PROTOCOL.md docs/example_parent.py DESTINATION share/doc/quenly-ocr)

# The Debian package: runtime dependencies found by dpkg-shlibdeps from the
# binaries, plus the programs and data the worker runs or reads.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenly-ocr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read the text of PDFs, office files, web pages and images")
set(CPACK_PACKAGE_DESCRIPTION
  "quenly-ocr extracts the text of PDF, DOCX, XLSX, HTML and plain-text files and\n recognizes the text of images and scanned PDFs, on this machine, through the\n QuenlyOCRWorker process.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quenly developers <dev@quenly.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own shared libraries, for dpkg-shlibdeps; relative to the package's root.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${QUENLY_PRIVATE_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, fonts-liberation, shared-mime-info")
# Tab completion of the installed script needs the bash-completion loader.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tesseract-ocr-fra, tesseract-ocr-deu, tesseract-ocr-spa")
include(CPack)

add_custom_target(package_contents)
add_dependencies(package_contents quenly-ocr QuenlyOCRWorker quenly_core quenly_ocr quenly_manual)

# Labelled "package": the sanitized run leaves it out, since it proves nothing
# about memory that the other tests do not.
if(QUENLY_BUILD_TESTS)
  add_test(NAME debian_package
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300 RUN_SERIAL ON LABELS package)
endif()
