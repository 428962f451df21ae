# The desktop libraries, linked statically into the application programs only.
#
# Every shared library loaded at start lengthens each symbol lookup that Mesa makes while it
# creates the window: most of the 9000 symbols that its LLVM binds are its own, and each such
# lookup first passes every library of the program. cairo (with pixman, libpng, FreeType,
# fontconfig, Expat and Brotli; Expat also reads the XML property lists), libpsl (with libidn2
# and libunistring) and minizip bring some 20 shared libraries. A program whose property
# WENDLECROFT_STATIC_RUNTIME is true links their static archives instead (OpenSSL, zlib,
# libplist, X11 and the C and C++ runtimes stay shared).
# Every other program, the tests among them, links the shared libraries as before, so the
# libraries are still built once for all. (The backend channel, with gRPC, protobuf and
# Abseil, is not in the programs at all: they load it as a module when they first need it,
# app/backend_module.h.)
#
#   wendlecroft_runtime(<variable> <shared target>)   what a library links for one of them
#   set_target_properties(<program> PROPERTIES WENDLECROFT_STATIC_RUNTIME ON)
#
# The property is read where the library's link interface is evaluated, on the program that is
# linked; the library's own compilation sees the shared target's usage requirements. Every
# library that links one of them and ends up in an application program must go through
# wendlecroft_runtime, or the program would hold a static and a shared copy.
# WENDLECROFT_STATIC_RUNTIME=OFF, sanitizer builds and other systems link them shared everywhere.

option(WENDLECROFT_STATIC_RUNTIME "Link cairo, fontconfig, libpsl and minizip statically into the application programs (Linux, no sanitizers)" ON)

# wendlecroft_runtime(<variable> <shared target>): sets <variable> to the item a library links.
function(wendlecroft_runtime out shared)
  get_property(covered GLOBAL PROPERTY WENDLECROFT_STATIC_RUNTIME_COVERS)
  if(TARGET wendlecroft_static_runtime AND shared IN_LIST covered)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:WENDLECROFT_STATIC_RUNTIME>>,wendlecroft_static_runtime,${shared}>" PARENT_SCOPE)
  else()
    set(${out} ${shared} PARENT_SCOPE)
  endif()
endfunction()

if(NOT WENDLECROFT_STATIC_RUNTIME OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR WENDLECROFT_SANITIZE)
  return()
endif()

# The desktop libraries' archives come with their -dev packages (scripts/setup). Where one is
# missing they stay shared: the application starts as it did, only later.
set(_wsr_desktop "")
foreach(lib cairo pixman-1 fontconfig freetype png16 expat brotlidec brotlicommon psl idn2 unistring minizip)
  find_library(WENDLECROFT_STATIC_${lib} NAMES lib${lib}.a)
  if(NOT WENDLECROFT_STATIC_${lib})
    message(WARNING "static runtime: lib${lib}.a is missing, so cairo, fontconfig, libpsl and minizip stay shared")
    set(_wsr_desktop "")
    break()
  endif()
  list(APPEND _wsr_desktop ${WENDLECROFT_STATIC_${lib}})
endforeach()
if(NOT _wsr_desktop)
  return()
endif()
set_property(GLOBAL PROPERTY WENDLECROFT_STATIC_RUNTIME_COVERS
  PkgConfig::CAIRO PkgConfig::FONTCONFIG PkgConfig::EXPAT PkgConfig::PSL PkgConfig::MINIZIP)
add_library(wendlecroft_static_runtime INTERFACE)
foreach(shared PkgConfig::CAIRO PkgConfig::FONTCONFIG PkgConfig::EXPAT PkgConfig::PSL PkgConfig::MINIZIP)
  target_include_directories(wendlecroft_static_runtime INTERFACE
    $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()
target_link_libraries(wendlecroft_static_runtime INTERFACE
  -Wl,--start-group ${_wsr_desktop} -Wl,--end-group
  PkgConfig::X11 PkgConfig::CAIRO_X11 Threads::Threads ${CMAKE_DL_LIBS} m
  # After the archives, as a flag: CMake keeps one occurrence of a shared library, and the one
  # of another library's interface may come before the archives, where --as-needed drops it.
  -lz)
