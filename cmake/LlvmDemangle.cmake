# LLVM's demangler as the target kestrivo_llvm_demangle: the Microsoft demangler
# and the Itanium parser, release 14.0.6.
# From KESTRIVO_LLVM_DEMANGLE_SOURCE when given (what tools/fetch-llvm-demangle.sh
# extracts from Debian's source package: lib/Demangle/, include/llvm/Demangle/),
# compiled with the project's flags; the Windows builds need it. Otherwise,
# natively: Debian's llvm-14-dev.
set(KESTRIVO_LLVM_DEMANGLE_SOURCE "" CACHE PATH "LLVM's demangler sources (tools/fetch-llvm-demangle.sh)")
if(KESTRIVO_LLVM_DEMANGLE_SOURCE)
  add_library(kestrivo_llvm_demangle STATIC
    ${KESTRIVO_LLVM_DEMANGLE_SOURCE}/lib/Demangle/MicrosoftDemangle.cpp
    ${KESTRIVO_LLVM_DEMANGLE_SOURCE}/lib/Demangle/MicrosoftDemangleNodes.cpp
    ${KESTRIVO_LLVM_DEMANGLE_SOURCE}/lib/Demangle/ItaniumDemangle.cpp)
  target_include_directories(kestrivo_llvm_demangle SYSTEM PUBLIC ${KESTRIVO_LLVM_DEMANGLE_SOURCE}/include)
elseif(NOT WIN32)
  find_path(KESTRIVO_LLVM_DEMANGLE_INCLUDE llvm/Demangle/MicrosoftDemangle.h
            HINTS /usr/lib/llvm-14/include REQUIRED)
  find_library(KESTRIVO_LLVM_DEMANGLE_LIB NAMES libLLVMDemangle.a HINTS /usr/lib/llvm-14/lib REQUIRED)
  add_library(kestrivo_llvm_demangle INTERFACE)
  target_include_directories(kestrivo_llvm_demangle SYSTEM INTERFACE ${KESTRIVO_LLVM_DEMANGLE_INCLUDE})
  target_link_libraries(kestrivo_llvm_demangle INTERFACE ${KESTRIVO_LLVM_DEMANGLE_LIB})
else()
  message(FATAL_ERROR "Windows builds compile LLVM's demangler: set KESTRIVO_LLVM_DEMANGLE_SOURCE "
                      "to the folder tools/fetch-llvm-demangle.sh prints")
endif()
