# The backend channel's runtime linked statically into the application programs only.
#
# gRPC, gpr, upb, address_sorting, re2, c-ares, Abseil and protobuf bring some 50 shared libraries
# and 9000 of the symbols the dynamic loader binds before main; every library loaded also
# lengthens each symbol lookup that Mesa makes while it creates the window. A program whose
# property WENDLECROFT_STATIC_RUNTIME is true links their static archives instead (OpenSSL, zlib
# and the C and C++ runtimes stay shared). Every other program, the tests among them, links the
# shared libraries as before, so the libraries of the channel are still built once for all.
#
#   wendlecroft_runtime(<variable> <shared target>)   what a library links for gRPC or protobuf
#   set_target_properties(<program> PROPERTIES WENDLECROFT_STATIC_RUNTIME ON)
#
# The property is read where the library's link interface is evaluated, on the program that is
# linked; the library's own compilation sees the shared target's usage requirements. Every
# library that links gRPC or protobuf and ends up in an application program must go through
# wendlecroft_runtime, or the program would hold a static and a shared copy of them.
# WENDLECROFT_STATIC_RUNTIME=OFF, sanitizer builds and other systems link them shared everywhere.

option(WENDLECROFT_STATIC_RUNTIME "Link gRPC, protobuf and Abseil statically into the application programs (Linux, no sanitizers)" ON)

# wendlecroft_runtime(<variable> <shared target>): sets <variable> to the item a library links.
function(wendlecroft_runtime out shared)
  if(TARGET wendlecroft_static_runtime)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:WENDLECROFT_STATIC_RUNTIME>>,wendlecroft_static_runtime,${shared}>" PARENT_SCOPE)
  else()
    set(${out} ${shared} PARENT_SCOPE)
  endif()
endfunction()

if(NOT WENDLECROFT_STATIC_RUNTIME OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WENDLECROFT_SANITIZE)
  return()
endif()

get_target_property(_wsr_grpc_location gRPC::grpc IMPORTED_LOCATION_NONE)
if(NOT _wsr_grpc_location)
  get_target_property(_wsr_grpc_location gRPC::grpc LOCATION)
endif()
get_filename_component(_wsr_dir "${_wsr_grpc_location}" DIRECTORY)

set(_wsr_archives "")
foreach(lib grpc++ grpc upb address_sorting re2 cares gpr protobuf)
  if(NOT EXISTS ${_wsr_dir}/lib${lib}.a)
    message(FATAL_ERROR "static runtime: ${_wsr_dir}/lib${lib}.a is missing")
  endif()
  list(APPEND _wsr_archives ${_wsr_dir}/lib${lib}.a)
endforeach()
# Abseil's archives depend on each other in an order its packages do not state: the whole set
# goes into one group, from which the linker takes only the members that something needs.
file(GLOB _wsr_absl ${_wsr_dir}/libabsl_*.a)
list(SORT _wsr_absl)
list(APPEND _wsr_archives ${_wsr_absl})

add_library(wendlecroft_static_runtime INTERFACE)
target_include_directories(wendlecroft_static_runtime INTERFACE
  $<TARGET_PROPERTY:gRPC::grpc++,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(wendlecroft_static_runtime INTERFACE
  -Wl,--start-group ${_wsr_archives} -Wl,--end-group
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS} rt m)
