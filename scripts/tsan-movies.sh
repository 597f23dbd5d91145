#!/usr/bin/env bash
# Builds the movie-sound tests with ThreadSanitizer (in build-tsan-movies/)
# and runs them on the test run's private JACK server: the window thread
# changing volumes while the engine starts and stops movies must raise no
# report in our code. The movie tests of the background opener (decoders
# opened ahead, handed to the movie's worker and back, closed later) run
# under it too.
#   bash scripts/tsan-movies.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan-movies
bash scripts/tsan-build.sh "$build" ON test_movie_sound test_movies
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
export LUMIVO_DEBUG_TRACE=0
bash scripts/run-tests.sh "$build" -R 'MovieSound|Movies\.(OnlyPlaying|MoviesOfTheShownBanks|TheFirstFrame)'
