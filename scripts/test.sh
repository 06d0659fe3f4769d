#!/usr/bin/env bash
# test.sh: installs what a fresh Debian 12 machine lacks, builds every preset
# and runs every test tier:
#   default build — unit and integration tests, X11 tests on Xvfb, browser
#                   tests against headless Chromium, short benchmark runs;
#   asan          — unit tests under AddressSanitizer + UBSan;
#   tsan          — session and transport tests under ThreadSanitizer;
#   windows       — the mingw-w64 build's tests under Wine on Xvfb;
#   fuzz          — bounded libFuzzer runs from the seed corpora.
# Pass tier names (default asan tsan windows fuzz) to run only some.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tiers=("$@")
[ ${#tiers[@]} -gt 0 ] || tiers=(default asan tsan windows fuzz)

step() { printf '\n=== %s (%s)\n' "$*" "$(date +%T)"; }

step "dependencies"
scripts/install-deps.sh
for lock in tools/*/package-lock.json; do
  [ -e "$lock" ] || continue
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done

jobs=${TOVC_JOBS:-$(nproc)}
failed=()
run_ctest() {  # run_ctest <preset> <ctest args…>
  local preset=$1
  shift
  ctest --test-dir "build/$preset" --output-on-failure --timeout 900 "$@" || failed+=("$preset: ctest $*")
}

# The build targets of the tests a ctest selection names: a compiled test's
# target has the test's name; script tests have none.
selected_tests() {  # selected_tests <preset> <ctest selection…>
  local preset=$1
  shift
  ctest --test-dir "build/$preset" -N "$@" | awk '/Test +#[0-9]+:/ {print $3}' |
    grep -Fxf <(ninja -C "build/$preset" -t targets all | sed 's/:.*//') || true
}

# Sanitizer and fuzz builds compile only what their tests need.
build_selected() {  # build_selected <preset> <ctest selection…>
  local preset=$1
  scripts/build.sh --configure-only "$preset"
  mapfile -t targets < <(selected_tests "$@")
  [ ${#targets[@]} -eq 0 ] || cmake --build "build/$preset" -j "$jobs" --target "${targets[@]}"
}

for tier in "${tiers[@]}"; do
  step "build and test $tier"
  case $tier in
    default)
      scripts/build.sh default
      run_ctest default -j "$jobs" -LE 'browser|bench'
      run_ctest default -L browser -LE bench
      run_ctest default -L bench
      ;;
    asan)
      build_selected asan -LE 'browser|bench|x11'
      run_ctest asan -j "$jobs" -LE 'browser|bench|x11'
      # The customer's window on Linux opened and closed before any session.
      build_selected asan -R '^appui_host_test$'
      run_ctest asan -R '^appui_host_test$'
      ;;
    tsan)
      build_selected tsan -L 'session|screen|rtc' -LE 'browser|bench'
      build_selected tsan -R '^screen_browser_test$'
      run_ctest tsan -j "$jobs" -L 'session|screen|rtc' -LE 'browser|bench'
      # The screen pipeline's threads beside the real transport and Chromium.
      run_ctest tsan -R '^screen_browser_test$'
      ;;
    windows)
      # Its libraries are built from the archives deps.lock.json names, taken
      # from ../shared/deps (or TOVC_DEPS_DIR) or else downloaded and checked;
      # when neither can be had, build.sh stops here with build-deps.sh's
      # sentence rather than building less.
      scripts/build.sh windows
      run_ctest windows -j "$jobs"
      ;;
    fuzz)
      build_selected fuzz -L fuzz
      run_ctest fuzz -j "$jobs" -L fuzz
      ;;
    *) echo "unknown tier: $tier" >&2; exit 2 ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  step "FAILED"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
step "all tests passed"
