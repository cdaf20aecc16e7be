# The Release build (the one the package is made from) gets Debian's hardening flags: what
# dpkg-buildflags gives with every hardening feature on (stack protector, FORTIFY, format checks,
# full RELRO with immediate binding), less its optimisation, debug and path-mapping flags, which
# the build type and the builder decide; plus control-flow protection, which this dpkg does not
# add by itself yet, and position-independent executables. Sanitizer and fuzz builds go without:
# their runtimes do the checking there.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR VANTREL_SANITIZE OR VANTREL_TSAN OR VANTREL_FUZZ)
  return()
endif()

find_program(VANTREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VANTREL_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "the Release build takes its hardening flags from dpkg-buildflags (package dpkg-dev)")
endif()

function(vantrel_dpkg_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${VANTREL_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O).*$|^-ffile-prefix-map=|^-fdebug-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vantrel_dpkg_buildflags(CPPFLAGS _hardening_cpp)
vantrel_dpkg_buildflags(CXXFLAGS _hardening_cxx)
vantrel_dpkg_buildflags(LDFLAGS _hardening_ld)
add_compile_options(${_hardening_cpp} ${_hardening_cxx})
add_link_options(${_hardening_ld})

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection VANTREL_HAS_CF_PROTECTION)
if(VANTREL_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

string(JOIN " " _hardening_shown ${_hardening_cpp} ${_hardening_cxx})
string(JOIN " " _hardening_ld_shown ${_hardening_ld})
message(STATUS "Hardening: ${_hardening_shown} -fcf-protection, PIE; linker: ${_hardening_ld_shown}")
