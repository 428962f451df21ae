# Every outside library of the build, found once here and linked everywhere by its imported
# target. Each is a Debian package that scripts/setup installs.
#
#   ZLIB::ZLIB  OpenSSL::SSL  OpenSSL::Crypto  Threads::Threads  OpenGL::GL
#   protobuf::libprotobuf  protobuf::libprotoc, with the compiler ${WENDLECROFT_PROTOC} and the
#     folder of protobuf's own .proto files ${WENDLECROFT_PROTO_INCLUDE}
#   gRPC::grpc++  nlohmann_json::nlohmann_json
#   PkgConfig::<NAME> for CURL, PLIST, EXPAT, PSL, MINIZIP, LIBSECRET, SQLITE3, IMGUI, STB, GLFW,
#     CAIRO, FONTCONFIG, and (not on macOS) X11 and CAIRO_X11 (the X libraries under cairo's
#     static archive)
#   with the tests: GTest::gtest, GTest::gmock, PkgConfig::HTTPLIB; with the benchmarks:
#   benchmark::benchmark
#
# gRPC's package looks for its own dependencies only while no <NAME>_FOUND of theirs is set,
# so protobuf, zlib and OpenSSL are found before it, through their CMake packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenGL REQUIRED)

set(WENDLECROFT_PROTOC ${Protobuf_PROTOC_EXECUTABLE})
set(WENDLECROFT_PROTO_INCLUDE ${Protobuf_INCLUDE_DIR})

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
if(NOT APPLE)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(CAIRO_X11 REQUIRED IMPORTED_TARGET xext xrender xcb xcb-render xcb-shm)
endif()

if(WENDLECROFT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(WENDLECROFT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
