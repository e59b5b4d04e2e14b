// Finds where two match-finder threads start to pay: encodes prefixes of INPUT
// of growing size with a fresh encoder each time, as the KX writer does per
// file, once with one match-finder thread and once with two, everything else
// as the library sets it (dictionary reduced to the input).
//   bench_threads_probe INPUT [REPEAT] [SIZE...]
// Prints one line per size: "size <bytes> <median ms 1 thread> <median ms 2 threads> <output bytes>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "kx/Lzma2Encoder.h"
#include "probe_streams.h"

namespace {

using probe::CountingOut;
using probe::MemoryIn;
using probe::ReadMemory;
using probe::WriteCounting;

double Milliseconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One fresh encoder, the library's settings for this size but `threads` match-finder threads.
double EncodeOnce(const unsigned char *data, size_t size, int threads, size_t &output) {
    CLzma2EncProps props = KX::EncoderProps(size);
    props.lzmaProps.numThreads = threads;
    props.numTotalThreads = threads;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    MemoryIn in = {{ReadMemory}, data, size};
    CountingOut out = {{WriteCounting}, 0};
    CLzma2EncHandle encoder = Lzma2Enc_Create(KX::HeapAllocator(), KX::BigBlockAllocator());
    SRes result = encoder ? Lzma2Enc_SetProps(encoder, &props) : SZ_ERROR_MEM;
    if (result == SZ_OK) {
        Lzma2Enc_SetDataSize(encoder, size);
        result = Lzma2Enc_Encode2(encoder, &out.vt, nullptr, nullptr, &in.vt, nullptr, 0, nullptr);
    }
    if (encoder) Lzma2Enc_Destroy(encoder);
    QueryPerformanceCounter(&end);
    output = out.written + 1;
    return result == SZ_OK ? Milliseconds(start, end) : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: bench_threads_probe INPUT [REPEAT] [SIZE...]\n");
        return 2;
    }
    int repeat = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    std::vector<size_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(static_cast<size_t>(_wtoi64(argv[i])));
    if (sizes.empty())
        sizes = {4096, 16384, 65536, 131072, 262144, 524288, 1u << 20, 2u << 20, 4u << 20};

    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    size_t largest = *std::max_element(sizes.begin(), sizes.end());
    std::vector<unsigned char> data(largest);
    DWORD got = 0;
    size_t have = 0;
    while (have < largest && ReadFile(file, data.data() + have, static_cast<DWORD>(largest - have), &got, nullptr) &&
           got > 0)
        have += got;
    CloseHandle(file);
    if (have < largest) {
        std::fwprintf(stderr, L"bench_threads_probe: input shorter than %u bytes\n", static_cast<unsigned>(largest));
        return 1;
    }

    for (size_t size : sizes) {
        std::vector<double> one, two;
        size_t output = 0;
        for (int r = 0; r < repeat; ++r) {
            one.push_back(EncodeOnce(data.data(), size, 1, output));
            two.push_back(EncodeOnce(data.data(), size, 2, output));
        }
        std::printf("size %9u %9.3f %9.3f %9u\n", static_cast<unsigned>(size), Median(one), Median(two),
                    static_cast<unsigned>(output));
        std::fflush(stdout);
    }
    return 0;
}
