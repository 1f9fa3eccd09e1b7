// A power cut just after the tools have replaced files, simulated on a small
// ext4 file system in a loop device: the runs end, the journal commits, and
// the file system is shut down without flushing its log, as if the machine
// had lost power. Mounted again, every name must hold its whole new file: the
// tools flushed each file before its rename and the folder after the last
// one. Needs root, a loop device and mkfs.ext4; skips without.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/test_support.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

// The ext4 "going down" request and its flag that drops the log unwritten.
constexpr unsigned long ext4_shutdown_request = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t going_down_without_log_flush = 0x2;

// ext4 commits its journal at most this many seconds after a change. The
// power goes right after the runs, long before that: only what the tools
// flushed themselves (the files' bytes, the folders' names) is on the disk.
constexpr int commit_seconds = 600;

std::optional<std::string> find_command(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return std::nullopt;
}

run_result run_command(const std::string& path, const std::vector<std::string>& args) {
    return run_program(path, args, "/");
}

// An ext4 image attached to a loop device, mounted on `mount_point` while
// `mounted`; unmounted and detached when the object goes.
struct loop_file_system {
    scratch_dir dir;
    fs::path image = dir.path / "ext4.img";
    fs::path mount_point = dir.path / "mnt";
    std::string device;
    std::string mount_program;
    std::string umount_program;
    std::string losetup_program;
    fs::path share;  // the device's minimal share of dirty data, set back at the end
    bool mounted = false;
    std::string failure;  // why it could not be set up

    loop_file_system() {
        const auto mkfs = find_command("mkfs.ext4");
        const auto losetup = find_command("losetup");
        const auto mount = find_command("mount");
        const auto umount = find_command("umount");
        if (geteuid() != 0) {
            failure = "mounting a file system needs root";
        } else if (access("/dev/loop-control", F_OK) != 0) {
            failure = "no loop devices (/dev/loop-control)";
        } else if (!mkfs || !losetup || !mount || !umount) {
            failure = "mkfs.ext4, losetup, mount or umount is missing";
        }
        if (!failure.empty()) {
            return;
        }
        losetup_program = *losetup;
        mount_program = *mount;
        umount_program = *umount;
        fs::create_directory(mount_point);
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, 64 << 20) != 0) {
            failure = "cannot make the image file";
        }
        if (fd >= 0) {
            close(fd);
        }
        if (!failure.empty()) {
            return;
        }
        const run_result made = run_command(*mkfs, {"-q", "-F", image.string()});
        if (made.exit_code != 0) {
            failure = "mkfs.ext4 failed: " + made.err;
            return;
        }
        const run_result attached = run_command(*losetup, {"--find", "--show", image.string()});
        if (attached.exit_code != 0 || attached.out.empty()) {
            failure = "losetup failed: " + attached.err;
            return;
        }
        device = attached.out.substr(0, attached.out.find('\n'));
        keep_dirty_data();
        // Without ext4's own flush of a file renamed over another, only the
        // tools' flushes bring the new bytes to the disk.
        failure = mount_with("commit=" + std::to_string(commit_seconds) + ",noauto_da_alloc");
    }

    // A new device's share of the dirty-data threshold follows its writes so
    // far, which are few: the kernel would soon write out its dirty data of
    // its own accord while other devices are busy. A minimal share keeps the
    // data of the runs in memory until the cut.
    void keep_dirty_data() {
        std::ifstream number(fs::path("/sys/block") / fs::path(device).filename() / "dev");
        std::string major_minor;
        if (number >> major_minor) {
            share = fs::path("/sys/class/bdi") / major_minor / "min_ratio";
            std::ofstream(share) << "5\n";
        }
    }

    // Mounts the device with `options`; the reason on failure.
    std::string mount_with(const std::string& options) {
        const run_result r =
            run_command(mount_program, {"-t", "ext4", "-o", options, device, mount_point.string()});
        mounted = r.exit_code == 0;
        return mounted ? "" : "mount failed: " + r.err;
    }

    bool unmount() {
        mounted = mounted && run_command(umount_program, {mount_point.string()}).exit_code != 0;
        return !mounted;
    }

    // Writes out everything of this file system (only of this one).
    bool flush() {
        const int fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY);
        const bool done = fd >= 0 && syncfs(fd) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return done;
    }

    // The power cut: what the journal has committed stays, the rest is gone.
    bool cut_power() {
        const int fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return false;
        }
        std::uint32_t flags = going_down_without_log_flush;
        const bool done = ioctl(fd, ext4_shutdown_request, &flags) == 0;
        close(fd);
        return done;
    }

    ~loop_file_system() {
        unmount();
        if (!share.empty()) {
            std::ofstream(share) << "0\n";
        }
        if (!device.empty()) {
            run_command(losetup_program, {"-d", device});
        }
    }
    loop_file_system(const loop_file_system&) = delete;
    loop_file_system& operator=(const loop_file_system&) = delete;
};

bytes tone(std::uint32_t frames, int step) {
    std::vector<std::int16_t> pcm(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        pcm[i] = static_cast<std::int16_t>((i * static_cast<std::uint32_t>(step)) % 4001 - 2000);
    }
    return testkit::encode_wv5a(pcm, 1, 22050);
}

bytes tune_wav(std::uint32_t frames) {
    return testkit::wav_file(testkit::make_tune(frames, 2, 22050), 2, 22050);
}

// What a name holds after the cut, against the file that stood there before
// the runs and the one the runs put there.
std::string verdict(const fs::path& file, const bytes& old_bytes, const bytes& new_bytes) {
    if (!fs::exists(file)) {
        return "gone";
    }
    const bytes now = read_bytes(file);
    if (now == old_bytes) {
        return "old";
    }
    if (now == new_bytes) {
        return "new";
    }
    return "neither: " + std::to_string(now.size()) + " bytes (old " +
           std::to_string(old_bytes.size()) + ", new " + std::to_string(new_bytes.size()) + ")";
}

// The game, the inputs and what the runs make of them.
struct scene {
    std::vector<testkit::fl4_file> sounds;
    bytes game;
    bytes battle_wav;  // replaces "battle.wv3" in the rebuilt game
    bytes song_wav;    // the one input of a new archive
    bytes rebuilt_game;
    bytes new_archive;
};

// What one power cut left.
struct cut_outcome {
    std::string failure;           // the file system could not be had or cut: why
    bool outside_flush = false;    // a file that nobody flushed reached the disk
    std::vector<std::string> bad;  // names that do not hold their whole new file
};

cut_outcome cut_once(const scene& s) {
    cut_outcome outcome;
    // A file written before the runs and flushed by nobody: when it survives
    // the cut, something outside the test (a sync, writeback under memory
    // pressure) wrote out the files of the runs too, and the cut proves nothing.
    const bytes unflushed(256 * 1024, 0x5A);
    loop_file_system disk;
    if (!disk.failure.empty()) {
        outcome.failure = disk.failure;
        return outcome;
    }
    // On the disk: the game and the inputs, and an older WAV file under the
    // name of each sound.
    const fs::path root = disk.mount_point;
    const fs::path wavs = root / "wavs";
    fs::create_directory(wavs);
    EXPECT_TRUE(testkit::write_file((root / "game.fl4").string(), s.game));
    EXPECT_TRUE(testkit::write_file((root / "battle.wav").string(), s.battle_wav));
    EXPECT_TRUE(testkit::write_file((root / "song.wav").string(), s.song_wav));
    struct replaced {
        fs::path file;
        bytes old_bytes;
        bytes new_bytes;
    };
    std::vector<replaced> names = {{root / "game.fl4", s.game, s.rebuilt_game}};
    for (std::size_t i = 0; i < s.sounds.size(); ++i) {
        const std::string& entry = s.sounds[i].name;
        const fs::path file = wavs / (entry.substr(0, entry.rfind('.')) + ".wav");
        const bytes older(50000 + 1000 * i, static_cast<std::uint8_t>(0x41 + i));
        EXPECT_TRUE(testkit::write_file(file.string(), older));
        names.push_back({file, older, wav_of(s.sounds[i].data)});
    }
    // All of it on the disk before the runs: only what the runs do is at stake.
    EXPECT_TRUE(disk.flush());
    EXPECT_TRUE(testkit::write_file((root / "unflushed").string(), unflushed));

    const run_result extracted = run_program(TAVREL_EXE, {"../game.fl4"}, wavs);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    const run_result rebuilt =
        run_program(TAVREL_PACK_EXE, {"game.fl4", "--from", "game.fl4", "battle.wav"}, root);
    EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    const run_result made = run_program(TAVREL_PACK_EXE, {"new.fl4", "song.wav"}, root);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    for (const replaced& r : names) {
        EXPECT_EQ(verdict(r.file, r.old_bytes, r.new_bytes), "new") << r.file << " before the cut";
    }

    if (!disk.cut_power()) {
        outcome.failure = "the file system cannot be shut down (EXT4_IOC_SHUTDOWN)";
        return outcome;
    }
    EXPECT_TRUE(disk.unmount());
    const std::string remounted = disk.mount_with("rw");
    if (!remounted.empty()) {
        ADD_FAILURE() << remounted;
        return outcome;
    }
    outcome.outside_flush = read_bytes(root / "unflushed") == unflushed;
    for (const replaced& r : names) {
        const std::string v = verdict(r.file, r.old_bytes, r.new_bytes);
        if (v != "new") {
            outcome.bad.push_back(r.file.filename().string() + ": " + v);
        }
    }
    if (!fs::exists(root / "new.fl4")) {
        outcome.bad.push_back("new.fl4: gone");
    } else if (read_bytes(root / "new.fl4") != s.new_archive) {
        outcome.bad.push_back("new.fl4: " + std::to_string(fs::file_size(root / "new.fl4")) +
                              " bytes, not the whole new archive");
    }
    return outcome;
}

TEST(PowerCut, ReplacedFilesHoldTheWholeNewFile) {
    scene s;
    // Sounds of some hundred kilobytes each once decoded.
    s.sounds = {
        {"opening.wv5", tone(120000, 37)},
        {"battle.wv3", testkit::encode_wv3(testkit::make_tune(90000, 1, 22050), 1, 22050)},
        {"ending.wv5", tone(150000, 11)},
    };
    s.game = make_fl4(s.sounds);
    s.battle_wav = tune_wav(60000);
    s.song_wav = tune_wav(40000);
    // The same runs on an ordinary folder give what the runs write.
    scratch_dir reference;
    ASSERT_TRUE(testkit::write_file((reference.path / "game.fl4").string(), s.game));
    ASSERT_TRUE(testkit::write_file((reference.path / "battle.wav").string(), s.battle_wav));
    ASSERT_TRUE(testkit::write_file((reference.path / "song.wav").string(), s.song_wav));
    ASSERT_EQ(run_program(TAVREL_PACK_EXE, {"game.fl4", "--from", "game.fl4", "battle.wav"},
                          reference.path)
                  .exit_code,
              0);
    ASSERT_EQ(run_program(TAVREL_PACK_EXE, {"new.fl4", "song.wav"}, reference.path).exit_code, 0);
    s.rebuilt_game = read_bytes(reference.path / "game.fl4");
    s.new_archive = read_bytes(reference.path / "new.fl4");
    ASSERT_NE(s.rebuilt_game, s.game);

    // A cut that others made harmless is tried again, on a fresh file system.
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const cut_outcome outcome = cut_once(s);
        if (!outcome.failure.empty()) {
            GTEST_SKIP() << outcome.failure;
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
        if (!outcome.outside_flush) {
            for (const std::string& bad : outcome.bad) {
                ADD_FAILURE() << bad;
            }
            return;
        }
    }
    GTEST_SKIP() << "in " << attempts << " cuts, something outside the test wrote out files "
                 << "nobody flushed, so no cut could show what the tools flushed";
}

}  // namespace
}  // namespace tavrel
