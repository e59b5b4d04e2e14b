// Times the LZMA SDK's LZMA2 encoder in memory, one encoder made fresh per
// input as the KX writer makes one per file, to show what the per-file set-up
// costs and what the speed-only settings (dictionary reduced to the input,
// match-finder threads) change. The stream format settings stay those of a KX
// entry: lc 3, lp 0, pb 2, one block.
//   bench_encoder_probe INPUT VARIANT [REPEAT]
// VARIANT: small-<dict>-<threads> encodes the first 5,000 bytes of INPUT,
//          stream-<dict>-<threads> the first 32 MiB (or all of INPUT if shorter);
//          <dict> is "full" (16 MiB) or "reduced" (the input's size given to the
//          encoder as its expected size), <threads> is "1t" or "2t";
//          small-library and stream-library time the library's own
//          KX::EncodeLzma2Stream, given the input's size and one EncoderMemory
//          for all repeats, as the writer gives them.
// Prints one line: "result <median ms> <min ms> <max ms> <input bytes> <output bytes> <dictionary>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

extern "C" {
#include "Lzma2Enc.h"
}
#ifdef DADEZ_BENCH_HAVE_ENCODER
#include "kx/Lzma2Encoder.h"
#endif
#include "probe_streams.h"

namespace {

const size_t kSmallInput = 5000;
const size_t kStreamInput = 32u << 20;
const UInt32 kDictionary = 1u << 24;

struct Variant {
    bool small;
    bool reduced;
    int threads;
    bool library;
};

bool ParseVariant(const std::wstring &text, Variant &variant) {
#ifdef DADEZ_BENCH_HAVE_ENCODER
    if (text == L"small-library" || text == L"stream-library") {
        variant.small = text == L"small-library";
        variant.library = true;
        return true;
    }
#endif
    const wchar_t *names[] = {L"small-full-1t",   L"small-full-2t",   L"small-reduced-1t", L"small-reduced-2t",
                              L"stream-full-1t",  L"stream-full-2t",  L"stream-reduced-1t", L"stream-reduced-2t"};
    for (int i = 0; i < 8; ++i) {
        if (text == names[i]) {
            variant.small = i < 4;
            variant.reduced = (i / 2) % 2 == 1;
            variant.threads = i % 2 + 1;
            return true;
        }
    }
    return false;
}

void *HeapAlloc_(ISzAllocPtr, size_t size) { return size ? std::malloc(size) : nullptr; }
void HeapFree_(ISzAllocPtr, void *address) { std::free(address); }
void *BigAlloc_(ISzAllocPtr, size_t size) {
    return size ? VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE) : nullptr;
}
void BigFree_(ISzAllocPtr, void *address) {
    if (address) VirtualFree(address, 0, MEM_RELEASE);
}
const ISzAlloc kHeap = {HeapAlloc_, HeapFree_};
const ISzAlloc kBig = {BigAlloc_, BigFree_};

using probe::CountingOut;
using probe::MemoryIn;
using probe::ReadMemory;
using probe::WriteCounting;

CLzma2EncProps MakeProps(const Variant &variant, size_t inputSize) {
    CLzma2EncProps props;
    Lzma2EncProps_Init(&props);
    props.lzmaProps.level = 5;
    // The SDK's level-5 default has grown to 32 MiB; a KX entry declares 16 MiB.
    props.lzmaProps.dictSize = kDictionary;
    props.lzmaProps.numThreads = variant.threads;
    if (variant.reduced) props.lzmaProps.reduceSize = inputSize;
    props.numBlockThreads_Max = 1;
    props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
    Lzma2EncProps_Normalize(&props);
    return props;
}

bool EncodeWithSdk(const CLzma2EncProps &props, MemoryIn &in, CountingOut &out) {
    CLzma2EncHandle encoder = Lzma2Enc_Create(&kHeap, &kBig);
    if (!encoder) return false;
    SRes result = Lzma2Enc_SetProps(encoder, &props);
    if (result == SZ_OK) {
        Lzma2Enc_WriteProperties(encoder);
        ++out.written;  // the property byte
        result = Lzma2Enc_Encode2(encoder, &out.vt, nullptr, nullptr, &in.vt, nullptr, 0, nullptr);
    }
    Lzma2Enc_Destroy(encoder);
    return result == SZ_OK;
}

// One fresh encoder for one input, as the writer does per file: create, set up,
// encode, destroy. Returns the milliseconds taken, or a negative value on failure.
double EncodeOnce(const Variant &variant, const CLzma2EncProps &props, const unsigned char *data, size_t size,
                  size_t &output) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    MemoryIn in = {{ReadMemory}, data, size};
    CountingOut out = {{WriteCounting}, 0};
    bool ok = false;
#ifdef DADEZ_BENCH_HAVE_ENCODER
    // As the writer calls it: with the file's size, and with the big blocks it
    // keeps from one file to the next (the first call takes fresh pages).
    static KX::EncoderMemory memory;
    if (variant.library) ok = KX::EncodeLzma2Stream(&in.vt, &out.vt, size, &memory);
#endif
    if (!variant.library) ok = EncodeWithSdk(props, in, out);
    QueryPerformanceCounter(&end);
    output = out.written;
    if (!ok) return -1;
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool ReadInput(const wchar_t *path, size_t limit, std::vector<unsigned char> &data) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    data.resize(limit);
    size_t have = 0;
    bool ok = true;
    while (have < limit) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(limit - have, 1u << 20));
        if (!ReadFile(file, data.data() + have, want, &got, nullptr)) ok = false;
        if (!ok || got == 0) break;
        have += got;
    }
    CloseHandle(file);
    data.resize(have);
    return ok && have > 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    Variant variant{};
    if (argc < 3 || !ParseVariant(argv[2], variant)) {
        std::fwprintf(stderr, L"usage: bench_encoder_probe INPUT VARIANT [REPEAT]\n");
        return 2;
    }
    int repeat = argc > 3 ? std::max(1, _wtoi(argv[3])) : 1;
    std::vector<unsigned char> data;
    if (!ReadInput(argv[1], variant.small ? kSmallInput : kStreamInput, data)) {
        std::fwprintf(stderr, L"bench_encoder_probe: cannot read %ls\n", argv[1]);
        return 1;
    }
    CLzma2EncProps props = MakeProps(variant, data.size());
#ifdef DADEZ_BENCH_HAVE_ENCODER
    if (variant.library) props = KX::EncoderProps(data.size());
#endif
    std::vector<double> times;
    size_t output = 0;
    for (int i = 0; i < repeat; ++i) {
        double ms = EncodeOnce(variant, props, data.data(), data.size(), output);
        if (ms < 0) {
            std::fwprintf(stderr, L"bench_encoder_probe: encoding failed\n");
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("result %.3f %.3f %.3f %u %u %u\n", times[times.size() / 2], times.front(), times.back(),
                static_cast<unsigned>(data.size()), static_cast<unsigned>(output),
                static_cast<unsigned>(props.lzmaProps.dictSize));
    return 0;
}
