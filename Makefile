# Thin wrapper over the CMake presets. Each target first installs the Debian
# packages it needs that are missing (tools/scripts/install-deps.sh, one list per target).
.PHONY: sample test lint asan tsan fuzz bench bench-e2e bench-pack windows dist bigendian 32bit web web-test clean
DEPS = tools/scripts/install-deps.sh

# Builds tavrel and tavrel-pack, packs a synthesised tune into the sample
# archive (rebuilt from a starter archive of silent sounds and one text entry)
# and extracts it into build/sample/.
sample:
	$(DEPS) sample
	cmake --preset release
	cmake --build --preset release
	rm -rf build/sample
	mkdir -p build/sample
	cd build/sample && ../release/tools/make_sample . && \
	  ../release/tavrel-pack sample.fl4 --from base.fl4 tune/*.wav
	# The console text is Shift_JIS; iconv shows it on a UTF-8 terminal.
	cd build/sample && ../release/tavrel sample.fl4 | iconv -f CP932
	@echo "Listen to the WAV files in build/sample/ (the tune as packed is in build/sample/tune/)"

# The page: build/web/tavrel.html, one file with the WebAssembly module and
# its scripts inside, that works opened from disk.
web:
	$(DEPS) web
	command -v npm >/dev/null || $(DEPS) npm
	# npm ci again only when the lock file changed since the last one.
	cd web && { test node_modules/.package-lock.json -nt package-lock.json || \
	  npm ci --no-audit --no-fund --loglevel=error; }
	node web/build.mjs build/web

# The page's tests in headless Chromium and in headless Firefox ESR, against
# the release tools' output.
web-test: web
	$(DEPS) web-test
	cmake --preset release
	cmake --build --preset release
	cd web && TAVREL_BROWSER=chromium node --test test/*.test.mjs
	cd web && TAVREL_BROWSER=firefox node --test test/page.test.mjs test/states.test.mjs

# Builds and runs the whole test suite (warnings are errors).
test:
	$(DEPS) test
	cmake --workflow --preset dev

# The format of every C and C++ file (clang-format --dry-run --Werror) and
# ShellCheck over the shell scripts; changes nothing.
lint:
	$(DEPS) lint
	tools/scripts/lint.sh

# The test suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
asan:
	$(DEPS) asan
	cmake --workflow --preset asan

# The tests of what runs on several threads (tavrel-pack's jobs, the
# encoders' parts coded side by side) under ThreadSanitizer.
tsan:
	$(DEPS) tsan
	cmake --workflow --preset tsan

# Builds the libFuzzer targets and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	$(DEPS) fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	fuzz/run_fuzzers.sh build/fuzz $(FUZZ_SECONDS)

bench:
	$(DEPS) bench
	cmake --preset bench
	cmake --build --preset bench
	build/bench/bench/tavrel_bench

# Whole-archive speed against a minimal extractor, ffmpeg, sox and dd on the
# synthesised tune: a few minutes, about 2.5 GB of scratch space in
# build/release/bench-e2e.
bench-e2e:
	$(DEPS) bench-e2e
	cmake --preset release
	cmake --build --preset release
	tools/scripts/bench_e2e.sh build/release

# tavrel-pack's jobs: a soundtrack of 16 stereo minutes rebuilt at 1, 2, 4, 8
# and all processors, default search and --best, and one 4-minute track with
# --best; about a quarter of an hour on one core's worth of --best rows.
bench-pack:
	$(DEPS) bench-pack
	cmake --preset release
	cmake --build --preset release
	tools/scripts/bench_pack.sh build/release

# Cross-builds build/mingw/tavrel.exe and the test programs for Windows and
# runs them under Wine, in a Japanese locale so that Wine reads names in code
# page 932.
windows:
	$(DEPS) windows
	mkdir -p build/locale
	test -d build/locale/ja_JP.UTF-8 || localedef -i ja_JP -f UTF-8 build/locale/ja_JP.UTF-8
	cmake --preset mingw
	cmake --build --preset mingw
	ctest --preset mingw -j8
	# Interrupts are sent from Linux: the native test program signals the .exe.
	cmake --preset dev
	cmake --build --preset dev
	LOCPATH=$(CURDIR)/build/locale LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all WINEPREFIX=$(CURDIR)/build/wine \
	  TAVREL_WINE_EXE=$(CURDIR)/build/mingw/tavrel.exe \
	  build/dev/tests/tavrel_e2e_tests --gtest_filter='Interrupt.*'

# The test suite on a big-endian host: cross-built for s390x, run under qemu-user.
bigendian:
	$(DEPS) bigendian
	cmake --workflow --preset s390x

# The test suite on a 32-bit host (archives above 2 GiB included): cross-built
# for i686, run under qemu-user.
32bit:
	$(DEPS) 32bit
	cmake --workflow --preset i686

# The Windows release archive: build/mingw/tavrel-<version>-win64.zip holding
# the self-contained tavrel.exe and tavrel-pack.exe, README.md and LICENSE.
dist:
	$(DEPS) dist
	cmake --preset mingw
	cmake --build --preset mingw --target dist
	@ls build/mingw/tavrel-*-win64.zip

clean:
	rm -rf build
