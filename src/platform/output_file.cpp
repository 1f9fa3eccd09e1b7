// The one safe output (platform.h), on top of each platform's exclusive
// create, flush and rename.
#include <cerrno>
#include <cstring>

#include "names/names.h"
#include "platform/platform.h"

namespace tavrel::platform {

namespace {

// "<folder of target>.tavrel-<process>-<n>.tmp": short, so it fits wherever
// the target does, and not shared with another running tool. False when the
// name would not fit.
bool temporary_name(std::string_view folder, std::uint64_t n,
                    std::array<char, max_temporary_name>& to) {
    char leaf[64];  // room for two 20-digit numbers
    const int len = std::snprintf(leaf, sizeof leaf, ".tavrel-%lu-%llu.tmp", process_id(),
                                  static_cast<unsigned long long>(n));
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof leaf ||
        folder.size() + static_cast<std::size_t>(len) >= to.size()) {
        return false;
    }
    std::memcpy(to.data(), folder.data(), folder.size());
    std::memcpy(to.data() + folder.size(), leaf, static_cast<std::size_t>(len) + 1);
    return true;
}

os_error folder_sync_now(std::string_view folder) {
    folder_sync sync;
    const os_error error = sync.note(folder);
    return error.failed() ? error : sync.finish();
}

}  // namespace

output_file::failure output_file::settle_target(const char* target, durability d, links l) {
    const std::size_t length = std::strlen(target);
    if (length == 0) {
        return failure::empty_name;
    }
    if (length >= target_.size()) {
        return failure::name_too_long;
    }
    std::memcpy(target_.data(), target, length + 1);
    if (l == links::follow) {
        switch (follow_links(target, target_)) {
            case link_end::not_a_link:
            case link_end::resolved:
                break;
            case link_end::dangling:
                return failure::dangling_link;
            case link_end::too_many:
                return failure::link_loop;
            case link_end::too_long:
                return failure::name_too_long;
        }
    }
    // Only a file that replaces another must reach the disk before its
    // rename, unless every file must.
    durable_ = d == durability::always;
    switch (state_of(target_.data())) {
        case target_state::absent:
            break;
        case target_state::replaceable:
            durable_ = true;
            break;
        case target_state::protected_file:
            return failure::protected_target;
        case target_state::folder:
            return failure::folder;
        case target_state::not_a_file:
            return failure::not_a_file;
        case target_state::device_name:
            return failure::device_name;
        case target_state::name_too_long:
            return failure::name_too_long;
    }
    folder_length_ = names::folder_length(std::string_view(target_.data()));
    return failure::none;
}

output_file::failure output_file::check(const char* target, links l) {
    output_file probe;
    return probe.settle_target(target, durability::always, l);
}

bool output_file::open(const char* target, durability d, links l) {
    abandon();
    error_ = {};
    guarded_ = false;
    standing_.reset();
    failure_ = settle_target(target, d, l);
    if (failure_ != failure::none) {
        return false;
    }
    const std::string_view folder(target_.data(), folder_length_);
    // Names in use (left by earlier runs, say) are skipped, however many there are.
    for (std::uint64_t n = 0;; ++n) {
        if (!temporary_name(folder, n, temp_)) {
            failure_ = failure::name_too_long;
            return false;
        }
        os_error error;
        file_ = create_temporary(temp_.data(), target_.data(), error);
        if (file_ != nullptr) {
            break;
        }
        if (error.what() != os_error::kind::name_taken) {
            error_ = error;
            failure_ = error.failed() ? failure::cannot_create : failure::name_too_long;
            return false;
        }
    }
    // Unbuffered: large writes go straight from the caller's buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

void output_file::start_writeback() {
    if (file_ != nullptr && durable_) {
        platform::start_writeback(file_);
    }
}

void output_file::replace_only(std::optional<file_identity> standing) {
    guarded_ = true;
    standing_ = standing;
}

bool output_file::commit(folder_sync* folders, file_lock* target_lock) {
    if (file_ == nullptr) {
        return false;
    }
    // The new bytes reach the disk before they take the old file's place, so
    // a power cut leaves the whole old file or the whole new one.
    os_error error = durable_ ? flush_to_disk(file_) : os_error{};
    clear_last_error();
    const bool closed = std::fclose(file_) == 0;
    if (!error.failed() && !closed) {
        const os_error last = last_error();
        error = last.failed() ? last : os_error::of_c_library(EIO);
    }
    file_ = nullptr;
    if (error.failed()) {
        remove_temporary(temp_.data());
        error_ = error;
        failure_ = failure::cannot_write;
        return false;
    }
    // A file that stood there is replaced only while it is still the one the
    // caller saw; where none stood, the rename itself refuses a newcomer.
    if (guarded_ && standing_ && identity_of(target_.data()) != standing_) {
        remove_temporary(temp_.data());
        failure_ = failure::changed;
        return false;
    }
    if (target_lock != nullptr && open_files_block_replacing) {
        target_lock->release();
    }
    error = rename_temporary(temp_.data(), target_.data(), durable_,
                             !guarded_ || standing_.has_value());
    if (target_lock != nullptr) {
        target_lock->release();
    }
    if (error.what() == os_error::kind::name_taken && guarded_ && !standing_) {
        failure_ = failure::appeared;
        return false;
    }
    if (!error.failed() && durable_) {
        const std::string_view folder(target_.data(), folder_length_);
        error = folders != nullptr ? folders->note(folder) : folder_sync_now(folder);
    }
    if (error.failed()) {
        error_ = error;
        failure_ = failure::cannot_replace;
        return false;
    }
    return true;
}

void output_file::abandon() {
    if (file_ == nullptr) {
        return;
    }
    std::fclose(file_);
    file_ = nullptr;
    remove_temporary(temp_.data());
}

}  // namespace tavrel::platform
