# The packages, one an install component: cpack --config build/CPackConfig.cmake
# -B build makes them all, as Debian packages, or, in a build configured
# with -DBYTEFREQ_RPM=ON for the folders of RPM distributions, as RPMs.
#
#   component  Debian            RPM                what
#   tool       bytefreq          bytefreq           the tool, its manual page, the documents
#   library    libbytefreq1      libbytefreq        libbytefreq.so.1
#   dev        libbytefreq-dev   libbytefreq-devel  header, static library, .so, pkg-config, man3
#   python     python3-bytefreq  python3-bytefreq   the Python module, for any architecture
set(CPACK_GENERATOR DEB)
if(BYTEFREQ_RPM)
  set(CPACK_GENERATOR RPM)
endif()
set(CPACK_PACKAGE_CONTACT ${BYTEFREQ_CONTACT})
set(CPACK_PACKAGE_VENDOR "bytefreq developers")
set(CPACK_PACKAGE_VERSION ${BYTEFREQ_VERSION})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_COMPONENTS_ALL tool library dev python)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${BYTEFREQ_PACKAGE_tool})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${BYTEFREQ_PACKAGE_library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# A shlibs file, which tells the packages built against libbytefreq.so.1
# which package and version they need, and so dpkg runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack has the library's package call ldconfig from postinst and postrm;
# Debian has it activate libc's ldconfig trigger instead, which
# packaging/deb-ldconfig-trigger.cmake sets in place of the calls.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-ldconfig-trigger.cmake)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${BYTEFREQ_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${BYTEFREQ_PACKAGE_library} (= ${BYTEFREQ_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${BYTEFREQ_PACKAGE_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# Compiled as it is installed, as Debian's Python packages are.
configure_file(packaging/python3-bytefreq.postinst postinst COPYONLY)
configure_file(packaging/python3-bytefreq.prerm prerm COPYONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/postinst
  ${PROJECT_BINARY_DIR}/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3:any, ${BYTEFREQ_PACKAGE_library} (>= ${BYTEFREQ_VERSION})")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_URL "https://bytefreq.invalid/")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_TOOL_PACKAGE_NAME bytefreq)
set(CPACK_RPM_TOOL_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_LIBRARY_PACKAGE_NAME libbytefreq)
set(CPACK_RPM_LIBRARY_PACKAGE_GROUP "System Environment/Libraries")
set(CPACK_RPM_DEV_PACKAGE_NAME libbytefreq-devel)
set(CPACK_RPM_DEV_PACKAGE_GROUP "Development/Libraries")
set(CPACK_RPM_DEV_PACKAGE_REQUIRES "libbytefreq = ${BYTEFREQ_VERSION}")
set(CPACK_RPM_PYTHON_PACKAGE_NAME python3-bytefreq)
set(CPACK_RPM_PYTHON_PACKAGE_GROUP "Development/Languages")
set(CPACK_RPM_PYTHON_PACKAGE_ARCHITECTURE noarch)
set(CPACK_RPM_PYTHON_PACKAGE_REQUIRES
  "python(abi) = ${BYTEFREQ_RPM_PYTHON}, libbytefreq >= ${BYTEFREQ_VERSION}")
set(CPACK_RPM_PYTHON_PACKAGE_AUTOREQ OFF)
# The system's own folders belong to the system's packages.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
  /usr/share/man/man3 /usr/include /usr/lib64 /usr/lib64/pkgconfig /usr/lib/pkgconfig
  /usr/lib/python3 /usr/lib/python3/dist-packages /usr/${BYTEFREQ_PYTHON_DIR})
foreach(component tool library dev python)
  string(TOUPPER ${component} upper)
  set(CPACK_RPM_${upper}_USER_FILELIST
    "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/doc/${BYTEFREQ_PACKAGE_${component}}/copyright")
endforeach()
# The packager is rpm's macro, as CPack has no variable for it. Two builds
# of one release give the same bytes: no build host, the build time and
# file times from SOURCE_DATE_EPOCH, no build-id links, and none of rpm's
# own strip and compression passes over files already stripped and
# compressed (and, in a cross build, for another machine).
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${BYTEFREQ_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define __os_install_post %{nil}")

# Each package's description begins with its own summary line. CPack's
# DEB generator puts the project's summary before every description, but
# where it is CPack's default, which is then used nowhere.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_DESCRIPTION [[
bytefreq passes over the first 20 bytes of a file, a header it never
examines, counts how often each of the 256 byte values occurs in the rest,
and prints 256 lines, each a byte value and its count. It reads files,
pipes and FIFOs in one pass and in constant memory, and its counts are
exact at any size.]])
set(library_description [[
libbytefreq counts how often each of the 256 byte values occurs in memory,
in a file after its first 20 bytes, as the bytefreq tool does, or in each
of many files at once, with several threads, and with AVX-512 where the
CPU has it.]])
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Count byte values in memory and in files
${library_description}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Count byte values in memory and in files (development files)
${library_description}
This package holds the header, the static library, the pkg-config file and
the manual pages needed to build programs that use libbytefreq.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Count byte values of files from Python
The Python module bytefreq, over libbytefreq: the counts of a bytes-like
object, of a file, or a table of the counts of each of many files, which
numpy takes without a copy; python3 -m bytefreq writes that table as CSV or
JSON lines.")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "${CMAKE_PROJECT_DESCRIPTION}
${CPACK_PACKAGE_DESCRIPTION}")
# RPM takes the summary line apart.
foreach(component library dev python tool)
  string(TOUPPER ${component} upper)
  set(description "${CPACK_COMPONENT_${upper}_DESCRIPTION}")
  string(FIND "${description}" "\n" end)
  string(SUBSTRING "${description}" 0 ${end} CPACK_RPM_${upper}_PACKAGE_SUMMARY)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${description}" ${end} -1 CPACK_RPM_${upper}_PACKAGE_DESCRIPTION)
endforeach()

set(CPACK_BYTEFREQ_EPOCH ${BYTEFREQ_EPOCH})
set(CPACK_BYTEFREQ_BINARIES ${PROJECT_BINARY_DIR}/bytefreq
  ${PROJECT_BINARY_DIR}/libbytefreq.so.${PROJECT_VERSION})
set(CPACK_BYTEFREQ_OBJDUMP ${CMAKE_OBJDUMP})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-options.cmake)
include(CPack)
