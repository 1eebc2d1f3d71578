# expat built from its source with the fuzz build's flags (this directory's compile options), in
# place of the system's library: the fuzzers then count the parser's own branches as coverage, so
# inputs that reach new XML syntax are kept. QUELM_FUZZ_EXPAT_SOURCE is expat's folder holding
# lib/xmlparse.c; scripts/deep-check.sh unpacks Debian's source package for it.
set(expat_lib ${QUELM_FUZZ_EXPAT_SOURCE}/lib)
if(NOT EXISTS ${expat_lib}/xmlparse.c)
    message(FATAL_ERROR "QUELM_FUZZ_EXPAT_SOURCE must be expat's source folder, holding lib/xmlparse.c")
endif()

# expat's own defaults, as Debian's package is configured.
if(CMAKE_C_BYTE_ORDER STREQUAL "BIG_ENDIAN")
    set(expat_byte_order 4321)
else()
    set(expat_byte_order 1234)
endif()
set(expat_config ${CMAKE_CURRENT_BINARY_DIR}/instrumented-expat)
file(CONFIGURE OUTPUT ${expat_config}/expat_config.h @ONLY CONTENT [[
#define BYTEORDER @expat_byte_order@
#define HAVE_GETRANDOM 1
#define XML_DEV_URANDOM 1
#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_NS 1
]])

add_library(quelm_instrumented_expat STATIC ${expat_lib}/xmlparse.c ${expat_lib}/xmlrole.c ${expat_lib}/xmltok.c)
target_include_directories(quelm_instrumented_expat PRIVATE ${expat_config})
target_include_directories(quelm_instrumented_expat SYSTEM PUBLIC ${expat_lib})
# The plug-in libraries link it too when the whole fuzz build is built.
set_target_properties(quelm_instrumented_expat PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(EXPAT::EXPAT ALIAS quelm_instrumented_expat)
message(STATUS "expat: built with the fuzzers' instrumentation from ${QUELM_FUZZ_EXPAT_SOURCE}")
