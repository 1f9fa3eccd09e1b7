# The fuzz targets, said once for every build that runs them: the libFuzzer
# build (fuzz/CMakeLists.txt), their replays in the test suite
# (tests/CMakeLists.txt) and fuzz/run_fuzzers.sh, which reads the list that
# tavrel_fuzz_write_list puts into the build folder.
#   tavrel_fuzz_target(NAME SEEDS <folder of the seed corpus> [POSIX_ONLY]
#                      [OPTIONS <libFuzzer options>...])
# The target's source is fuzz/NAME_fuzz.cpp; its seeds are the folder that
# make_fuzz_corpus writes under that name; fuzz/regressions/NAME holds the
# inputs kept from past findings, read by every replay. POSIX_ONLY targets
# (memory streams, mkdtemp, fchdir, FIFOs) have no replay on Windows.
set(TAVREL_FUZZ_TARGETS "")

function(tavrel_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "POSIX_ONLY" "SEEDS" "OPTIONS")
  set(TAVREL_FUZZ_TARGETS ${TAVREL_FUZZ_TARGETS} ${name} PARENT_SCOPE)
  set(TAVREL_FUZZ_${name}_SEEDS ${arg_SEEDS} PARENT_SCOPE)
  set(TAVREL_FUZZ_${name}_POSIX_ONLY ${arg_POSIX_ONLY} PARENT_SCOPE)
  set(TAVREL_FUZZ_${name}_OPTIONS "${arg_OPTIONS}" PARENT_SCOPE)
endfunction()

# A WV5A header may ask for up to 4 GiB of samples, which the format allows;
# each target keeps its inputs short enough to finish well inside the timeout.
tavrel_fuzz_target(decode_entry SEEDS decode_entry OPTIONS -max_len=1024 -use_value_profile=1)
tavrel_fuzz_target(walk SEEDS walk POSIX_ONLY OPTIONS -max_len=8192)
tavrel_fuzz_target(wav_reader SEEDS wav_reader OPTIONS -max_len=4096 -use_value_profile=1)
# Each input is encoded two or three times: four blocks' worth at most.
tavrel_fuzz_target(round_trip SEEDS round_trip OPTIONS -max_len=1121)
tavrel_fuzz_target(rebuild SEEDS walk OPTIONS -max_len=8192)  # the walk's archives
tavrel_fuzz_target(walk_file SEEDS walk_file POSIX_ONLY OPTIONS -max_len=8192)
tavrel_fuzz_target(pack SEEDS pack POSIX_ONLY OPTIONS -max_len=8192)
# Room for an archive of a few entries, a small WAV file and some names.
tavrel_fuzz_target(putback SEEDS putback OPTIONS -max_len=16384)
tavrel_fuzz_target(names SEEDS names OPTIONS -max_len=600 -use_value_profile=1)
tavrel_fuzz_target(faults SEEDS faults POSIX_ONLY OPTIONS -max_len=8192)
tavrel_fuzz_target(job_window SEEDS job_window OPTIONS -max_len=130)
tavrel_fuzz_target(saves SEEDS saves OPTIONS -max_len=2048 -use_value_profile=1)

# Writes the list for run_fuzzers.sh: a line per target, its name, its seeds'
# folder and its libFuzzer options.
function(tavrel_fuzz_write_list file)
  set(lines "")
  foreach(name ${TAVREL_FUZZ_TARGETS})
    list(JOIN TAVREL_FUZZ_${name}_OPTIONS " " options)
    string(APPEND lines "${name} ${TAVREL_FUZZ_${name}_SEEDS} ${options}\n")
  endforeach()
  file(WRITE ${file} "${lines}")
endfunction()

# Adds the test `test` that runs `command` (a target's executable and its
# first arguments) once over the target's seeds under `seeds_root` and its
# regressions, after the test that writes the seeds (fixture fuzz_seeds).
function(tavrel_fuzz_replay name test seeds_root)
  set(command ${ARGN})
  add_test(NAME ${test}
           COMMAND ${command} ${seeds_root}/${TAVREL_FUZZ_${name}_SEEDS}
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/regressions/${name})
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
endfunction()
