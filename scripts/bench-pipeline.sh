#!/usr/bin/env bash
# Our capture → scale → encode path beside GStreamer's
# `ximagesrc ! videoconvert ! openh264enc ! fakesink`, on the same private Xvfb
# screen while the pipeline bench draws a busy desktop on it (text scrolling
# one line per frame, 60 frames a second). Prints frames per second and
# process CPU per frame of each, and the ratio of CPU per frame.
#
#   scripts/bench-pipeline.sh [build dir]      (default build/default)
#
# Environment: SIZES (default "1920x1080 1280x720"), RUNS per path (2),
# FRAMES for GStreamer (300), SECONDS_OURS for ours (4).
#
# GStreamer runs three times per round: with openh264enc's defaults (camera
# content, quality rate control at 128 kbit/s, threads chosen by OpenH264);
# with our encoder settings (screen content, bitrate rate control, no frame
# skipping, a QP floor of 20, one slice and thread per core at 720p and
# above, and the bits per frame of our "auto" preset: its
# bitrate at 30 frames a second is four times as much at the 120 frames a
# second that the GStreamer pipeline announces); and with our settings but
# camera content, which shows what the content type alone costs.
# GStreamer's CPU per frame leaves out its start-up: (CPU of FRAMES frames −
# CPU of 1 frame) / (FRAMES − 1). Ours is the bench's process CPU per frame
# (grab with the pointer painted, comparison and copies as the grabber does
# them, encode). Neither counts the X server's own work. The machine's load
# average is printed with each round.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

if [[ "${1:-}" == --inside ]]; then
  bench=$2
  size=$3
  w=${size%x*}
  h=${size#*x}
  runs=${RUNS:-2}
  frames=${FRAMES:-300}
  secs=${SECONDS_OURS:-4}
  tmp=$(mktemp -d)
  "$bench" --animate &
  animator=$!
  trap 'kill $animator 2>/dev/null; wait $animator 2>/dev/null || true; rm -rf "$tmp"' EXIT
  sleep 1
  # Our "auto" preset at this size: 0.12 bit per pixel at 30 frames a second, 1 to 10 Mbit/s.
  rate=$(python3 -c "print(min(10_000_000, max(1_000_000, int($w * $h * 30 * 0.12))))")
  gstcpu() { # encoder properties, frames → CPU seconds
    /usr/bin/time -o "$tmp/time" -f '%U %S' gst-launch-1.0 -q ximagesrc use-damage=false num-buffers="$2" \
      ! video/x-raw,framerate=120/1 ! videoconvert ! openh264enc $1 ! fakesink >/dev/null 2>&1
    awk '{print $1 + $2}' "$tmp/time"
  }
  gstrun() { # label, encoder properties
    local t0 t1 t2 wall
    t0=$(gstcpu "$2" 1)
    t1=$(date +%s.%N)
    t2=$(gstcpu "$2" "$frames")
    wall=$(python3 -c "import time; print(time.time() - $t1)")
    python3 -c "
fps = $frames / $wall
cpu = ($t2 - $t0) / ($frames - 1) * 1000
print(f'{\"$1\":<28} {fps:7.1f} fps   {cpu:6.2f} ms CPU/frame')
print(f'RESULT $1 {cpu}')"
  }
  threads=$(nproc)
  ((threads > 4)) && threads=4
  ((w * h < 1280 * 720)) && threads=1
  matched="usage-type=screen rate-control=bitrate bitrate=$((rate * 4)) enable-frame-skip=false qp-min=20"
  matched+=" multi-thread=$threads slice-mode=n-slices num-slices=$threads"
  matched+=" gop-size=900 background-detection=false adaptive-quantization=false"
  echo "== ${w}x${h} (ours at $rate bit/s and 30 frames/s; GStreamer with our settings at $((rate * 4)) bit/s and 120 frames/s)"
  for r in $(seq "$runs"); do
    echo "-- round $r, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$bench" --benchmark_filter='BM_CaptureScaleEncode/0/2/' --benchmark_min_time="$secs" \
      --benchmark_format=json >"$tmp/ours.json" 2>/dev/null
    python3 - "$tmp/ours.json" <<'EOF'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(f'{"ours (" + b["label"] + ")":<28} {b["fps"]:7.1f} fps   {b["cpu_time"]:6.2f} ms CPU/frame'
      f'   (grab {b["grab_ms"]:.2f}, scale {b["scale_ms"]:.2f}, publish {b["publish_ms"]:.2f},'
      f' encode {b["encode_ms"]:.2f}; {100 * b["unchanged"]:.0f} % unchanged)')
print(f'RESULT ours {b["cpu_time"]}')
EOF
    gstrun "GStreamer defaults" ""
    gstrun "GStreamer, our settings" "$matched"
    gstrun "GStreamer, ours but camera" "${matched/usage-type=screen/usage-type=camera}"
  done | tee "$tmp/out"
  python3 - "$tmp/out" <<'EOF'
import sys, statistics
res = {}
for line in open(sys.argv[1]):
    if line.startswith("RESULT "):
        name, value = line[7:].rsplit(" ", 1)
        res.setdefault(name, []).append(float(value))
ours = statistics.median(res["ours"])
for name in ("GStreamer defaults", "GStreamer, our settings", "GStreamer, ours but camera"):
    print(f"CPU per frame, ours / {name}: {ours / statistics.median(res[name]):.2f} (medians)")
EOF
  exit 0
fi

build=${1:-build/default}
[[ "$build" == /* ]] || build=$root/$build
bench=$build/agent/internal/screen/screen_pipeline_bench
[[ -x "$bench" ]] || { echo "no $bench (build screen_pipeline_bench first)" >&2; exit 1; }
for size in ${SIZES:-1920x1080 1280x720}; do
  TOVC_XVFB_SIZE=${size}x24 "$here/with-xvfb.sh" "$0" --inside "$bench" "$size" | grep -v '^RESULT '
done
