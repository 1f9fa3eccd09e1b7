#include "facade.h"

#include <cstring>
#include <new>
#include <string_view>

#include "fl4/fl4.h"
#include "names/names.h"
#include "sound/decode.h"

namespace fl4 = tavrel::fl4;
namespace names = tavrel::names;

namespace {

// The archive as the page reads it: File.slice, through the imported read.
class page_source final : public fl4::byte_source {
  public:
    explicit page_source(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        if (pos > size_ || count > size_ - pos || count > UINT32_MAX) {
            return false;
        }
        return count == 0 || tavrel_read(pos, to, static_cast<std::uint32_t>(count)) == 1;
    }

  private:
    std::uint64_t size_;
};

}  // namespace

struct web_archive {
    explicit web_archive(std::uint64_t size) : source(size) {}
    page_source source;
    fl4::fl4_header header;
    std::uint64_t cursor = 0;
    std::uint32_t records_read = 0;
    fl4::fl4_dir_entry record;
    names::file_name output{};
    // The current entry: its bytes and, once decoded, its samples.
    std::uint8_t* input = nullptr;
    tavrel::sound_entry entry{};
    float* peaks = nullptr;
};

extern "C" {

web_archive* tavrel_open(std::uint64_t archive_size) {
    return new (std::nothrow) web_archive(archive_size);
}

void tavrel_close(web_archive* a) {
    if (a != nullptr) {
        tavrel_release(a);
        delete a;
    }
}

int tavrel_check_header(web_archive* a) {
    if (a == nullptr) {
        return web_not_fl4;
    }
    a->records_read = 0;
    switch (fl4::check_header(a->source, a->header)) {
        case fl4::header_verdict::accepted:
            a->cursor = fl4::first_record(a->header);
            return web_accepted;
        case fl4::header_verdict::not_fl4:
            return web_not_fl4;
        case fl4::header_verdict::no_files:
            return web_no_files;
        case fl4::header_verdict::bad_footer:
            return web_bad_footer;
    }
    return web_not_fl4;
}

std::uint32_t tavrel_file_count(const web_archive* a) {
    return a != nullptr ? a->header.file_count : 0;
}

std::uint32_t tavrel_footer_size(const web_archive* a) {
    return a != nullptr ? a->header.footer_size : 0;
}

int tavrel_next_record(web_archive* a) {
    // A record that does not lie wholly inside the archive ends the walk.
    if (a == nullptr || a->records_read >= a->header.file_count ||
        !fl4::read_dir_entry(a->source, a->cursor, a->record)) {
        return 0;
    }
    a->cursor += a->record.record_length();
    ++a->records_read;
    a->output = names::output_name(a->record.name(), true);
    return 1;
}

std::uint32_t tavrel_record_offset(const web_archive* a) {
    return a != nullptr ? a->record.offset : 0;
}

std::uint32_t tavrel_record_size(const web_archive* a) {
    return a != nullptr ? a->record.size : 0;
}

std::uint64_t tavrel_record_position(const web_archive* a) {
    return a != nullptr ? fl4::entry_position(a->header, a->record) : 0;
}

const char* tavrel_record_name(const web_archive* a) {
    return a != nullptr ? a->record.name().data() : nullptr;
}

std::uint32_t tavrel_record_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->record.name().size()) : 0;
}

const char* tavrel_output_name(web_archive* a) {
    return a != nullptr ? a->output.c_str() : nullptr;
}

std::uint32_t tavrel_output_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->output.length) : 0;
}

int tavrel_stays_inside(const char* name, std::uint32_t length) {
    return name != nullptr && names::stays_in_working_directory(std::string_view(name, length));
}

int tavrel_decode(web_archive* a, std::uint32_t offset, std::uint32_t size) {
    if (a == nullptr) {
        return web_cannot_decode;
    }
    tavrel_release(a);
    fl4::fl4_dir_entry record;
    record.offset = offset;
    record.size = size;
    if (!fl4::entry_inside(a->source, a->header, record)) {
        return web_cannot_decode;
    }
    a->input = new (std::nothrow) std::uint8_t[size];
    if (a->input == nullptr) {
        return web_no_memory;
    }
    a->entry.input = a->input;
    a->entry.input_size = size;
    if (!a->source.read_at(fl4::entry_position(a->header, record), a->input, size) ||
        !tavrel::decode_entry(&a->entry)) {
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
