// Archives in files: reads and writes through the platform's 64-bit seeks.
#include "fl4/fl4_file.h"
#include "platform/platform.h"

namespace tavrel::fl4 {

bool file_source::read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const {
    if (pos > size_ || count > size_ - pos) {
        return false;
    }
    return platform::seek_to(file_, pos) && std::fread(to, 1, count, file_) == count;
}

bool file_sink::write(const std::uint8_t* data, std::size_t count) {
    return std::fwrite(data, 1, count, file_) == count;
}

bool file_sink::write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) {
    // The stream's own position goes back to the end for the next write.
    const std::optional<std::uint64_t> end = platform::seek_to_end(file_);
    return end && platform::seek_to(file_, pos) && std::fwrite(data, 1, count, file_) == count &&
           platform::seek_to(file_, *end);
}

}  // namespace tavrel::fl4
