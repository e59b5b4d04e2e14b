/* Times the codecs alone, in memory, on one input: LZMA2 with the KX writer's
 * settings and raw deflate level 6 as the standard writer asks zlib for, each
 * with its decoder. The same source is built twice: for the DLL's target
 * (i686, run under Wine) and natively for the build machine (x86-64), so the
 * report can tell the code's speed on a 32-bit target from Wine's file system
 * and from the peers' own builds.
 *   bench_codec_probe INPUT [REPEAT]
 *   bench_codec_probe --files LIST [REPEAT]
 * The second form codes every file named in LIST (one path a line) as a
 * stream of its own, as the writers do, with memory kept from one file to the
 * next as the library keeps it.
 * Prints one line per codec step:
 *   "result <step> <median ms> <min ms> <max ms> <input bytes> <output bytes>"
 * where step is lzma2-encode, lzma2-decode, deflate-6 or inflate; with
 * --files the times and sizes are totals over the files. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "Alloc.h"
#include "Lzma2Dec.h"
#include "Lzma2Enc.h"

#ifdef _WIN32
#include <windows.h>
static double NowMs(void) {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double NowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}
#endif

/* Memory kept from one file to the next: freed blocks are handed out again
 * to a request of the same size. */
#define CACHED_BLOCKS 16
typedef struct {
    size_t size;
    size_t pad[3]; /* keeps the block behind the header aligned */
} BlockHeader;
static void *cachedBlock[CACHED_BLOCKS];
static unsigned cachedCount;

static void *CachedAlloc(size_t size) {
    for (unsigned i = 0; i < cachedCount; ++i) {
        BlockHeader *header = (BlockHeader *)cachedBlock[i];
        if (header->size != size) continue;
        cachedBlock[i] = cachedBlock[--cachedCount];
        return header + 1;
    }
    BlockHeader *header = malloc(sizeof(BlockHeader) + size);
    if (!header) return NULL;
    header->size = size;
    return header + 1;
}

static void CachedFree(void *address) {
    if (!address) return;
    BlockHeader *header = (BlockHeader *)address - 1;
    if (cachedCount < CACHED_BLOCKS)
        cachedBlock[cachedCount++] = header;
    else
        free(header);
}

static void *SzCachedAlloc(ISzAllocPtr self, size_t size) {
    (void)self;
    return size ? CachedAlloc(size) : NULL;
}
static void SzCachedFree(ISzAllocPtr self, void *address) {
    (void)self;
    CachedFree(address);
}
static voidpf ZCachedAlloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return CachedAlloc((size_t)items * size);
}
static void ZCachedFree(voidpf opaque, voidpf address) {
    (void)opaque;
    CachedFree(address);
}

static const ISzAlloc kCachedAlloc = {SzCachedAlloc, SzCachedFree};
/* What the steps allocate with: the SDK's and zlib's defaults, or the cache. */
static ISzAllocPtr lzmaAlloc = &g_Alloc, lzmaBigAlloc = &g_BigAlloc;
static alloc_func zlibAlloc = Z_NULL;
static free_func zlibFree = Z_NULL;

/* The KX entry's stream: level 5, 16 MiB dictionary (reduced by the SDK to an
 * input below it), lc 3, lp 0, pb 2, one solid block, two match-finder threads
 * from 128 KiB on: the settings the library's encoder uses. */
static size_t EncodeLzma2(const unsigned char *in, size_t size, unsigned char *out, size_t capacity) {
    CLzma2EncProps props;
    Lzma2EncProps_Init(&props);
    props.lzmaProps.level = 5;
    props.lzmaProps.dictSize = 1u << 24;
    props.lzmaProps.reduceSize = size;
    props.lzmaProps.lc = 3;
    props.lzmaProps.lp = 0;
    props.lzmaProps.pb = 2;
    props.lzmaProps.numThreads = size < (128u << 10) ? 1 : 2;
    props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
    props.numBlockThreads_Reduced = 1;
    props.numBlockThreads_Max = 1;
    props.numTotalThreads = props.lzmaProps.numThreads;
    CLzma2EncHandle encoder = Lzma2Enc_Create(lzmaAlloc, lzmaBigAlloc);
    if (!encoder) return 0;
    size_t written = capacity;
    SRes result = Lzma2Enc_SetProps(encoder, &props);
    if (result == SZ_OK) {
        Lzma2Enc_SetDataSize(encoder, size);
        result = Lzma2Enc_Encode2(encoder, NULL, out, &written, NULL, in, size, NULL);
    }
    Lzma2Enc_Destroy(encoder);
    return result == SZ_OK ? written : 0;
}

static size_t DecodeLzma2(const unsigned char *in, size_t size, unsigned char *out, size_t capacity) {
    SizeT outSize = capacity, inSize = size;
    ELzmaStatus status;
    SRes result = Lzma2Decode(out, &outSize, in, &inSize, 24, LZMA_FINISH_END, &status, lzmaAlloc);
    return result == SZ_OK ? outSize : 0;
}

/* A zlib stream over one input and one output, with the probe's allocator. */
static void PrepareStream(z_stream *stream, const unsigned char *in, size_t size, unsigned char *out,
                          size_t capacity) {
    memset(stream, 0, sizeof *stream);
    stream->zalloc = zlibAlloc;
    stream->zfree = zlibFree;
    stream->next_in = (Bytef *)in;
    stream->avail_in = (uInt)size;
    stream->next_out = out;
    stream->avail_out = (uInt)capacity;
}

/* Raw deflate, level 6, 15-bit window, memory level 8. */
static size_t Deflate6(const unsigned char *in, size_t size, unsigned char *out, size_t capacity) {
    z_stream stream;
    PrepareStream(&stream, in, size, out, capacity);
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    int result = deflate(&stream, Z_FINISH);
    size_t written = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END ? written : 0;
}

static size_t Inflate(const unsigned char *in, size_t size, unsigned char *out, size_t capacity) {
    z_stream stream;
    PrepareStream(&stream, in, size, out, capacity);
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
    int result = inflate(&stream, Z_FINISH);
    size_t written = stream.total_out;
    inflateEnd(&stream);
    return result == Z_STREAM_END ? written : 0;
}

typedef size_t (*Step)(const unsigned char *, size_t, unsigned char *, size_t);

static int CompareDoubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

/* The step's line: the median and range of its times and the bytes in and out. */
static void PrintResult(const char *name, double *times, int repeat, size_t in, size_t out, int sound) {
    if (!sound) {
        fprintf(stderr, "bench_codec_probe: %s failed\n", name);
        return;
    }
    qsort(times, (size_t)repeat, sizeof(double), CompareDoubles);
    printf("result %s %.1f %.1f %.1f %lu %lu\n", name, times[repeat / 2], times[0], times[repeat - 1],
           (unsigned long)in, (unsigned long)out);
}

/* Runs a step REPEAT times and prints its line; returns the output's size. */
static size_t Time(const char *name, Step step, const unsigned char *in, size_t size, unsigned char *out,
                   size_t capacity, int repeat) {
    double *times = malloc(sizeof(double) * (size_t)repeat);
    size_t written = 0;
    if (!times) return 0;
    for (int i = 0; i < repeat; ++i) {
        double start = NowMs();
        written = step(in, size, out, capacity);
        times[i] = NowMs() - start;
        if (!written && size) break;
    }
    PrintResult(name, times, repeat, size, written, written || !size);
    free(times);
    return written;
}

static unsigned char *ReadWhole(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    if (!file) return NULL;
    unsigned char *data = NULL;
    if (fseek(file, 0, SEEK_END) == 0) {
        long length = ftell(file);
        if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
            data = malloc((size_t)length + 1);
            if (data && fread(data, 1, (size_t)length, file) != (size_t)length) {
                free(data);
                data = NULL;
            }
            *size = (size_t)length;
        }
    }
    fclose(file);
    return data;
}

typedef struct {
    unsigned char *data, *packed, *unpacked;
    size_t size, capacity, packedSize;
} Item;

/* One step over every item, REPEAT times; prints its line. `decoding` steps
 * read each item's packed bytes and check them against the item. */
static int TimeItems(const char *name, Step step, Item *items, size_t count, int repeat, int decoding) {
    double *times = malloc(sizeof(double) * (size_t)repeat);
    if (!times) return 0;
    size_t inBytes = 0, outBytes = 0;
    int sound = 1;
    for (int r = 0; r < repeat && sound; ++r) {
        inBytes = outBytes = 0;
        double start = NowMs();
        for (size_t i = 0; i < count; ++i) {
            Item *item = &items[i];
            size_t written = decoding ? step(item->packed, item->packedSize, item->unpacked, item->size)
                                      : step(item->data, item->size, item->packed, item->capacity);
            if (!decoding) item->packedSize = written;
            if ((!written && item->size) || (decoding && written != item->size)) sound = 0;
            inBytes += decoding ? item->packedSize : item->size;
            outBytes += written;
        }
        times[r] = NowMs() - start;
        if (decoding)
            for (size_t i = 0; i < count && sound; ++i)
                if (memcmp(items[i].unpacked, items[i].data, items[i].size) != 0) sound = 0;
    }
    PrintResult(name, times, repeat, inBytes, outBytes, sound);
    free(times);
    return sound;
}

static int CodeFiles(const char *list, int repeat) {
    FILE *names = fopen(list, "r");
    if (!names) {
        fprintf(stderr, "bench_codec_probe: cannot read %s\n", list);
        return 1;
    }
    size_t count = 0, room = 0;
    Item *items = NULL;
    char line[1024];
    int status = 0;
    while (fgets(line, sizeof line, names)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (!line[0]) continue;
        if (count == room) {
            room = room ? room * 2 : 256;
            Item *grown = realloc(items, room * sizeof(Item));
            if (!grown) {
                status = 1;
                break;
            }
            items = grown;
        }
        Item *item = &items[count];
        memset(item, 0, sizeof *item);
        item->data = ReadWhole(line, &item->size);
        item->capacity = item->size + item->size / 2 + 1024;
        item->packed = malloc(item->capacity);
        item->unpacked = malloc(item->size + 1);
        ++count;
        if (!item->data || !item->packed || !item->unpacked) {
            fprintf(stderr, "bench_codec_probe: cannot read %s\n", line);
            status = 1;
            break;
        }
    }
    fclose(names);
    if (!status) {
        lzmaAlloc = lzmaBigAlloc = &kCachedAlloc;
        zlibAlloc = ZCachedAlloc;
        zlibFree = ZCachedFree;
        int sound = TimeItems("lzma2-encode", EncodeLzma2, items, count, repeat, 0) &&
                    TimeItems("lzma2-decode", DecodeLzma2, items, count, repeat, 1) &&
                    TimeItems("deflate-6", Deflate6, items, count, repeat, 0) &&
                    TimeItems("inflate", Inflate, items, count, repeat, 1);
        status = sound ? 0 : 1;
    }
    for (size_t i = 0; i < count; ++i) {
        free(items[i].data);
        free(items[i].packed);
        free(items[i].unpacked);
    }
    free(items);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_codec_probe INPUT [REPEAT] | --files LIST [REPEAT]\n");
        return 1;
    }
    if (strcmp(argv[1], "--files") == 0) {
        if (argc < 3) {
            fprintf(stderr, "usage: bench_codec_probe --files LIST [REPEAT]\n");
            return 1;
        }
        int repeat = argc > 3 ? atoi(argv[3]) : 3;
        return CodeFiles(argv[2], repeat < 1 ? 1 : repeat);
    }
    int repeat = argc > 2 ? atoi(argv[2]) : 3;
    if (repeat < 1) repeat = 1;
    size_t size = 0;
    unsigned char *input = ReadWhole(argv[1], &size);
    if (!input) {
        fprintf(stderr, "bench_codec_probe: cannot read %s\n", argv[1]);
        return 1;
    }
    size_t capacity = size + size / 2 + (1u << 16);
    unsigned char *packed = malloc(capacity), *unpacked = malloc(size + 1);
    int status = 1;
    if (packed && unpacked) {
        size_t lzma = Time("lzma2-encode", EncodeLzma2, input, size, packed, capacity, repeat);
        size_t back = lzma ? Time("lzma2-decode", DecodeLzma2, packed, lzma, unpacked, size, repeat) : 0;
        int lzmaSame = back == size && memcmp(unpacked, input, size) == 0;
        size_t deflated = Time("deflate-6", Deflate6, input, size, packed, capacity, repeat);
        back = deflated ? Time("inflate", Inflate, packed, deflated, unpacked, size, repeat) : 0;
        int deflateSame = back == size && memcmp(unpacked, input, size) == 0;
        if (!lzmaSame || !deflateSame) fprintf(stderr, "bench_codec_probe: a decoded copy differs\n");
        status = lzmaSame && deflateSame ? 0 : 1;
    }
    free(input);
    free(packed);
    free(unpacked);
    return status;
}
