# Third-party code compiled for the target from the sources the set-up fetched.
set(DADEZ_THIRD_PARTY ${PROJECT_SOURCE_DIR}/third_party CACHE PATH "Fetched third-party sources")
set(MINIZIP_DIR ${DADEZ_THIRD_PARTY}/minizip)
set(LZMA_DIR ${DADEZ_THIRD_PARTY}/lzma)

function(require_files dir what)
    foreach(file IN LISTS ARGN)
        if(NOT EXISTS ${dir}/${file})
            message(FATAL_ERROR "${what}: ${dir}/${file} is missing. Run scripts/setup.sh to fetch the sources.")
        endif()
    endforeach()
endfunction()

# zlib from libz-mingw-w64-dev, linked statically so the DLL needs no zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(MINIZIP_SOURCES ioapi.c zip.c unzip.c)
require_files(${MINIZIP_DIR} "minizip" ${MINIZIP_SOURCES} ioapi.h zip.h unzip.h crypt.h)
list(TRANSFORM MINIZIP_SOURCES PREPEND ${MINIZIP_DIR}/)
# zip.c calls deflateInit2 through the library's keeper of deflate memory
# (src/container/DeflateMemory.c, over src/container/BlockKeeper.c), which is built into
# the same library.
set_source_files_properties(${MINIZIP_DIR}/zip.c PROPERTIES
    COMPILE_DEFINITIONS deflateInit2_=DadezContainerDeflateInit2_)
set(DEFLATE_MEMORY_SOURCES ${PROJECT_SOURCE_DIR}/src/container/DeflateMemory.c ${PROJECT_SOURCE_DIR}/src/container/BlockKeeper.c)
add_library(minizip STATIC ${MINIZIP_SOURCES} ${DEFLATE_MEMORY_SOURCES})
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_include_directories(minizip PRIVATE ${PROJECT_SOURCE_DIR}/src)
# No encryption; ioapi's 32-bit routines (the binding brings its own table).
target_compile_definitions(minizip PUBLIC NOCRYPT NOUNCRYPT USE_FILE32API)
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)
# Third-party files are compiled without warnings; the keeper with them on.
set_source_files_properties(${MINIZIP_SOURCES} PROPERTIES COMPILE_OPTIONS -w)
set_source_files_properties(${DEFLATE_MEMORY_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-Wall;-Wextra")

set(LZMA_SOURCES
    Lzma2Enc.c LzmaEnc.c LzFind.c LzFindMt.c LzFindOpt.c MtCoder.c Threads.c
    MtDec.c Lzma2Dec.c LzmaDec.c Alloc.c 7zFile.c 7zStream.c CpuArch.c)
require_files(${LZMA_DIR} "LZMA SDK" ${LZMA_SOURCES} Lzma2Enc.h Lzma2Dec.h 7zFile.h 7zTypes.h)
list(TRANSFORM LZMA_SOURCES PREPEND ${LZMA_DIR}/)
add_library(lzma_sdk STATIC ${LZMA_SOURCES})
target_include_directories(lzma_sdk SYSTEM PUBLIC ${LZMA_DIR})
target_compile_options(lzma_sdk PRIVATE -w)

# libdeflate: the standard writer's whole-file deflate (level 6) and CRC-32,
# run on the packing workers. Only the compressor is built.
set(LIBDEFLATE_DIR ${DADEZ_THIRD_PARTY}/libdeflate)
set(LIBDEFLATE_SOURCES lib/deflate_compress.c lib/crc32.c lib/utils.c lib/x86/cpu_features.c)
require_files(${LIBDEFLATE_DIR} "libdeflate" ${LIBDEFLATE_SOURCES} libdeflate.h)
list(TRANSFORM LIBDEFLATE_SOURCES PREPEND ${LIBDEFLATE_DIR}/)
add_library(libdeflate STATIC ${LIBDEFLATE_SOURCES})
target_include_directories(libdeflate SYSTEM PUBLIC ${LIBDEFLATE_DIR})
target_compile_options(libdeflate PRIVATE -w -O2)
