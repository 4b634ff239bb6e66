# Every dependency comes from Debian 12 packages; scripts/install-deps installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(pugixml REQUIRED)
find_package(CURL REQUIRED)
find_package(date REQUIRED)
# The big market lists are read with simdjson; the benchmarks hold a scan against its bare parse.
find_package(simdjson REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# The window (vintrel_gui); the core never links Qt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg Network)

if(VINTREL_BUILD_TESTS OR VINTREL_BUILD_BENCHMARKS)
    find_package(GTest REQUIRED)
    # cpp-httplib ships only a pkg-config file on Debian; it is header-only.
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
    # QSignalSpy and the QTest input functions of the window tests.
    find_package(Qt6 REQUIRED COMPONENTS Test)
endif()
if(VINTREL_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
