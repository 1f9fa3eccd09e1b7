#include "facade.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "app/fl4.h"
#include "names_web.h"
#include "sound/bytes.h"
#include "sound/decode.h"

namespace fl4 = tavrel::fl4;

struct web_archive {
    std::uint64_t size = 0;
    std::array<std::uint8_t, fl4::header_size> head{};
    std::uint16_t data_base = 0;
    std::uint32_t footer_size = 0;
    std::uint32_t file_count = 0;
    std::uint64_t cursor = 0;
    std::uint32_t records_read = 0;
    // The current record: its fields and name (with a terminator).
    std::uint32_t offset = 0;
    std::uint32_t entry_size = 0;
    std::array<char, fl4::max_name_length + 1> name{};
    std::size_t name_length = 0;
    // Its output name: converted name (3 bytes per byte at most) + ".wav".
    std::array<char, 3 * fl4::max_name_length + 5> output{};
    std::size_t output_length = 0;
    // The current entry: its bytes and, once decoded, its samples.
    std::uint8_t* input = nullptr;
    tavrel::sound_entry entry{};
    float* peaks = nullptr;
};

namespace {

bool read(const web_archive& a, std::uint64_t pos, std::uint8_t* to, std::uint32_t count) {
    if (pos > a.size || count > a.size - pos) {
        return false;
    }
    return count == 0 || tavrel_read(pos, to, count) == 1;
}

// The name with its last '.' and all after it replaced by ".wav"; a name
// without one gets ".wav" appended.
void make_output_name(web_archive& a) {
    std::string_view name(a.name.data(), a.name_length);
    std::size_t length = 0;
    if (!tavrel::web::cp932_to_utf8(name, a.output.data(), a.output.size() - 5, length)) {
        std::memcpy(a.output.data(), name.data(), name.size());  // the bytes as they are
        length = name.size();
    }
    const std::string_view converted(a.output.data(), length);
    const std::size_t dot = converted.rfind('.');
    const std::size_t stem = dot == std::string_view::npos ? length : dot;
    std::memcpy(a.output.data() + stem, ".wav", 5);
    a.output_length = stem + 4;
}

}  // namespace

extern "C" {

web_archive* tavrel_open(std::uint64_t archive_size) {
    web_archive* a = new (std::nothrow) web_archive;
    if (a != nullptr) {
        a->size = archive_size;
    }
    return a;
}

void tavrel_close(web_archive* a) {
    if (a != nullptr) {
        tavrel_release(a);
        delete a;
    }
}

int tavrel_check_header(web_archive* a) {
    if (a == nullptr || !read(*a, 0, a->head.data(), fl4::header_size) ||
        std::memcmp(a->head.data(), fl4::magic, sizeof fl4::magic) != 0) {
        return web_not_fl4;
    }
    a->data_base = tavrel::read_u16le(&a->head[fl4::offset_of_data_base]);
    a->footer_size = tavrel::read_u32le(&a->head[fl4::offset_of_footer_size]);
    a->file_count = tavrel::read_u32le(&a->head[fl4::offset_of_file_count]);
    a->cursor = std::uint64_t{tavrel::read_u32le(&a->head[fl4::offset_of_footer_offset])} +
                fl4::footer_size;
    a->records_read = 0;
    if (a->file_count == 0) {
        return web_no_files;
    }
    if (a->footer_size < fl4::footer_size) {
        return web_bad_footer;
    }
    return web_accepted;
}

std::uint32_t tavrel_file_count(const web_archive* a) {
    return a != nullptr ? a->file_count : 0;
}

std::uint32_t tavrel_footer_size(const web_archive* a) {
    return a != nullptr ? a->footer_size : 0;
}

int tavrel_next_record(web_archive* a) {
    if (a == nullptr || a->records_read >= a->file_count) {
        return 0;
    }
    std::array<std::uint8_t, fl4::record_head_size + fl4::max_name_length> record;
    if (!read(*a, a->cursor, record.data(), fl4::record_head_size)) {
        return 0;
    }
    const std::uint32_t name_length = record[fl4::offset_of_name_length];
    if (!read(*a, a->cursor + fl4::record_head_size, &record[fl4::record_head_size], name_length)) {
        return 0;
    }
    a->cursor += fl4::record_head_size + name_length;
    ++a->records_read;
    a->offset = tavrel::read_u32le(&record[fl4::offset_of_entry_offset]);
    a->entry_size = tavrel::read_u32le(&record[fl4::offset_of_entry_size]);
    // The name ends at its first zero byte, if it has one.
    std::string_view name(reinterpret_cast<const char*>(&record[fl4::record_head_size]),
                          name_length);
    name = name.substr(0, name.find('\0'));
    std::memcpy(a->name.data(), name.data(), name.size());
    a->name[name.size()] = '\0';
    a->name_length = name.size();
    make_output_name(*a);
    return 1;
}

std::uint32_t tavrel_record_offset(const web_archive* a) {
    return a != nullptr ? a->offset : 0;
}

std::uint32_t tavrel_record_size(const web_archive* a) {
    return a != nullptr ? a->entry_size : 0;
}

std::uint64_t tavrel_record_position(const web_archive* a) {
    return a != nullptr ? std::uint64_t{a->offset} + a->data_base : 0;
}

const char* tavrel_record_name(const web_archive* a) {
    return a != nullptr ? a->name.data() : nullptr;
}

std::uint32_t tavrel_record_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->name_length) : 0;
}

const char* tavrel_output_name(web_archive* a) {
    return a != nullptr ? a->output.data() : nullptr;
}

std::uint32_t tavrel_output_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->output_length) : 0;
}

int tavrel_decode(web_archive* a, std::uint64_t position, std::uint32_t size) {
    if (a == nullptr) {
        return web_cannot_decode;
    }
    tavrel_release(a);
    // An entry that does not lie wholly inside the archive is refused before
    // its size becomes an allocation.
    if (position > a->size || size > a->size - position) {
        return web_cannot_decode;
    }
    a->input = new (std::nothrow) std::uint8_t[size];
    if (a->input == nullptr) {
        return web_no_memory;
    }
    a->entry.input = a->input;
    a->entry.input_size = size;
    if (!read(*a, position, a->input, size) || !tavrel::decode_entry(&a->entry)) {
        tavrel_release(a);
        return web_cannot_decode;
    }
    // The samples are what the WAV file holds, little-endian like the module.
    tavrel::pcm_to_little_endian(a->entry.pcm, a->entry.pcm_size);
    delete[] a->input;  // only the samples are needed from here on
    a->input = nullptr;
    a->entry.input = nullptr;
    a->entry.input_size = 0;
    return web_decoded_ok;
}

const std::uint8_t* tavrel_wav_header(const web_archive* a) {
    return a != nullptr ? a->entry.header.bytes.data() : nullptr;
}

const std::int16_t* tavrel_pcm(const web_archive* a) {
    return a != nullptr ? a->entry.pcm : nullptr;
}

std::uint32_t tavrel_pcm_size(const web_archive* a) {
    return a != nullptr && a->entry.pcm != nullptr ? a->entry.pcm_size : 0;
}

void tavrel_release(web_archive* a) {
    if (a == nullptr) {
        return;
    }
    tavrel::release_pcm(&a->entry);
    delete[] a->peaks;
    a->peaks = nullptr;
    delete[] a->input;
    a->input = nullptr;
    a->entry = tavrel::sound_entry{};
}

const float* tavrel_peaks(web_archive* a, std::uint32_t columns) {
    if (a == nullptr || a->entry.pcm == nullptr || columns == 0 || columns > (1u << 16)) {
        return nullptr;
    }
    delete[] a->peaks;
    a->peaks = new (std::nothrow) float[2 * std::size_t{columns}];
    if (a->peaks == nullptr) {
        return nullptr;
    }
    const std::uint32_t samples = a->entry.pcm_size / 2;
    const std::int16_t* pcm = a->entry.pcm;
    for (std::uint32_t c = 0; c < columns; ++c) {
        const auto from = static_cast<std::uint32_t>(std::uint64_t{samples} * c / columns);
        const auto to = static_cast<std::uint32_t>(std::uint64_t{samples} * (c + 1) / columns);
        std::int16_t lo = 0;
        std::int16_t hi = 0;
        for (std::uint32_t i = from; i < to; ++i) {
            lo = pcm[i] < lo ? pcm[i] : lo;
            hi = pcm[i] > hi ? pcm[i] : hi;
        }
        a->peaks[2 * c] = static_cast<float>(lo) / 32768;
        a->peaks[2 * c + 1] = static_cast<float>(hi) / 32768;
    }
    return a->peaks;
}

std::uint8_t* tavrel_alloc(std::uint32_t size) {
    return new (std::nothrow) std::uint8_t[size];
}

void tavrel_free(std::uint8_t* p) {
    delete[] p;
}
}
