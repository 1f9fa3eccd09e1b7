/* The tightest plain-C loop that turns an FL4.0 archive of WV3.0 sounds into
 * WAV files, as a yardstick for the tool's whole-archive speed that owes it
 * nothing, not even its decoder:
 *   tight_extract ARCHIVE
 * For every entry, in directory order: malloc the input, fread it, malloc the
 * samples, decode them (for mono one loop per filter with its coefficients as
 * constants, for stereo the two channels side by side in one loop), fopen a
 * new file in the working directory, fwrite the 44-byte header and the
 * samples, fclose, free both. Entries that are not WV3.0 sounds are skipped.
 * Its own copy of every table and layout, little-endian hosts only (the
 * samples are written as they lie in memory), arithmetic shifts of negative
 * values as gcc and clang do them. Exits 1 when the archive cannot be read. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    archive_header = 28,
    footer = 3072,
    record_head = 9,
    sound_header = 38,
    block = 72,
    codes = 35,
    half_samples = 70,
    block_samples = 140
};

static const int32_t filters[8][2] = {{0, 0},     {240, 0},    {128, -12},  {192, -56},
                                      {320, -88}, {460, -208}, {392, -220}, {488, -240}};

static uint32_t u32(const unsigned char* p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static unsigned u16(const unsigned char* p) {
    return p[0] | (unsigned)p[1] << 8;
}

/* The low and the high nibble of a code byte as -8..7, scaled by 2^shift. */
#define LOW(byte, shift) ((uint32_t)((int32_t)((uint32_t)(byte) << 28) >> (28 - (shift))))
#define HIGH(byte, shift) ((uint32_t)((int32_t)((uint32_t)(byte) >> 4 << 28) >> (28 - (shift))))

/* One mono step under filter F. The chain from one value to the next is
 * carried as the prediction q: h1 * k0 + h2 * k1 is q * k0 + (d * k0 +
 * h2 * k1) modulo 2^32, and the bracket (rest) is ready a step early, so only
 * a product by a constant, an add and a shift stand between two predictions. */
#define MONO_STEP(F, d, k)                                                     \
    do {                                                                       \
        const uint32_t delta = (d);                                            \
        q = (uint32_t)((int32_t)(q * (uint32_t)filters[F][0] + rest) >> 8);    \
        const uint32_t v = delta + q;                                          \
        rest = delta * (uint32_t)filters[F][0] + h1 * (uint32_t)filters[F][1]; \
        h2 = h1;                                                               \
        h1 = v;                                                                \
        out[k] = (int16_t)v;                                                   \
    } while (0)

/* One mono half under filter F, the history in h1 and h2: a code byte, two
 * samples, at a time. */
#define MONO_HALF(F)                                          \
    case F: {                                                 \
        uint32_t q = h1, rest = h2 * (uint32_t)filters[F][1]; \
        for (int i = 0; i < codes; ++i) {                     \
            MONO_STEP(F, LOW(c[i], shift), 2 * i);            \
            MONO_STEP(F, HIGH(c[i], shift), 2 * i + 1);       \
        }                                                     \
        break;                                                \
    }

/* One stereo step of channel x (l or r): prediction from x1 and x2. */
#define STEREO_STEP(x, d, k)                                                              \
    do {                                                                                  \
        const uint32_t v = (d) + (uint32_t)((int32_t)(x##1 * x##k0 + x##2 * x##k1) >> 8); \
        x##2 = x##1;                                                                      \
        x##1 = v;                                                                         \
        out[k] = (int16_t)v;                                                              \
    } while (0)

static int decode(const unsigned char* in, uint32_t size, int16_t** pcm, uint32_t* pcm_size,
                  unsigned char wav[44]) {
    if (size < sound_header || memcmp(in, "WV3.0", 6) != 0) {
        return 0;
    }
    const uint32_t data_offset = u32(in + 6);
    const unsigned channels = u16(in + 10);
    const uint32_t blocks = u32(in + 26);
    if ((uint64_t)size != (uint64_t)data_offset + (uint64_t)block * blocks ||
        (channels != 1 && channels != 2) || blocks > 15339168u) {
        return 0;
    }
    const unsigned char* b = in + data_offset;
    for (uint32_t i = 0; i < blocks; ++i) {
        if ((b[(size_t)block * i] | b[(size_t)block * i + 1]) & 0x80) {
            return 0;
        }
    }
    const uint32_t bytes = 2u * block_samples * blocks;
    int16_t* out = malloc(bytes ? bytes : 1);
    if (out == NULL) {
        return 0;
    }
    *pcm = out;
    *pcm_size = bytes;

    const uint32_t rate = u32(in + 14);
    const unsigned align = u16(in + 12);
    memcpy(wav, "RIFF", 4);
    const uint32_t riff = bytes + 36;
    const uint32_t fields[] = {riff, 0, 0, 16};
    memcpy(wav + 4, &fields[0], 4);
    memcpy(wav + 8, "WAVEfmt ", 8);
    memcpy(wav + 16, &fields[3], 4);
    const uint16_t tag = 1, ch = (uint16_t)channels, al = (uint16_t)align, bits = 16;
    const uint32_t avg = (uint32_t)align * rate;
    memcpy(wav + 20, &tag, 2);
    memcpy(wav + 22, &ch, 2);
    memcpy(wav + 24, &rate, 4);
    memcpy(wav + 28, &avg, 4);
    memcpy(wav + 32, &al, 2);
    memcpy(wav + 34, &bits, 2);
    memcpy(wav + 36, "data", 4);
    memcpy(wav + 40, &bytes, 4);

    if (channels == 1) {
        uint32_t h1 = 0, h2 = 0;
        for (uint32_t i = 0; i < blocks; ++i, b += block) {
            for (int half = 0; half < 2; ++half, out += half_samples) {
                const unsigned char* c = b + 2 + codes * half;
                const unsigned shift = b[half] & 15u;
                switch (b[half] >> 4) {
                    MONO_HALF(0)
                    MONO_HALF(1)
                    MONO_HALF(2)
                    MONO_HALF(3)
                    MONO_HALF(4)
                    MONO_HALF(5)
                    MONO_HALF(6)
                    MONO_HALF(7)
                }
            }
        }
    } else {
        uint32_t l1 = 0, l2 = 0, r1 = 0, r2 = 0;
        for (uint32_t i = 0; i < blocks; ++i, b += block, out += block_samples) {
            const uint32_t lk0 = (uint32_t)filters[b[0] >> 4][0];
            const uint32_t lk1 = (uint32_t)filters[b[0] >> 4][1];
            const uint32_t rk0 = (uint32_t)filters[b[1] >> 4][0];
            const uint32_t rk1 = (uint32_t)filters[b[1] >> 4][1];
            const unsigned ls = b[0] & 15u, rs = b[1] & 15u;
            const unsigned char* lc = b + 2;
            const unsigned char* rc = b + 2 + codes;
            for (int k = 0; k < codes; ++k) {
                STEREO_STEP(l, LOW(lc[k], ls), 4 * k);
                STEREO_STEP(r, LOW(rc[k], rs), 4 * k + 1);
                STEREO_STEP(l, HIGH(lc[k], ls), 4 * k + 2);
                STEREO_STEP(r, HIGH(rc[k], rs), 4 * k + 3);
            }
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    FILE* archive = fopen(argv[1], "rb");
    unsigned char head[archive_header];
    if (archive == NULL || fread(head, 1, sizeof head, archive) != sizeof head ||
        fseek(archive, 0, SEEK_END) != 0) {
        return 1;
    }
    const long archive_size = ftell(archive);
    const long directory_at = (long)(u32(head + 14) + footer);
    if (archive_size < directory_at || fseek(archive, directory_at, SEEK_SET) != 0) {
        return 1;
    }
    const size_t directory_size = (size_t)(archive_size - directory_at);
    unsigned char* directory = malloc(directory_size + 1);
    if (directory == NULL || fread(directory, 1, directory_size, archive) != directory_size) {
        return 1;
    }
    const uint32_t data_base = u16(head + 8);
    const uint32_t file_count = u32(head + 18);

    size_t at = 0;
    for (uint32_t i = 0; i < file_count; ++i) {
        if (directory_size - at < record_head ||
            directory_size - at - record_head < directory[at + 8]) {
            break;
        }
        const uint32_t offset = u32(directory + at);
        const uint32_t size = u32(directory + at + 4);
        const size_t name_length = directory[at + 8];
        char name[256 + 4];
        memcpy(name, directory + at + record_head, name_length);
        name[name_length] = '\0';
        at += record_head + name_length;
        char* dot = strrchr(name, '.');
        if (dot != NULL) {
            *dot = '\0';
        }
        strcat(name, ".wav");

        unsigned char* input = malloc(size ? size : 1);
        if (input == NULL || fseek(archive, (long)offset + (long)data_base, SEEK_SET) != 0 ||
            fread(input, 1, size, archive) != size) {
            free(input);
            continue;
        }
        int16_t* pcm = NULL;
        uint32_t pcm_size = 0;
        unsigned char wav[44];
        if (decode(input, size, &pcm, &pcm_size, wav)) {
            FILE* out = fopen(name, "wb");
            if (out != NULL) {
                fwrite(wav, 1, sizeof wav, out);
                fwrite(pcm, 1, pcm_size, out);
                fclose(out);
            }
            free(pcm);
        }
        free(input);
    }
    free(directory);
    fclose(archive);
    return 0;
}
