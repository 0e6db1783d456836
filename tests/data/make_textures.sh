#!/usr/bin/env bash
# Makes the ImageMagick-encoded texture fixtures (texture_test.cpp checks their pixels).
# Run in this folder; needs ImageMagick's convert.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# 4 x 3: magenta background around red, green, blue, white, black, gray and one dark pixel.
cat > "$tmp/colour.ppm" <<'PPM'
P3 4 3 255
255 0 255   255 0 0     0 255 0     0 0 255
255 255 255 0 0 0       255 0 255   128 128 128
255 0 255   255 0 255   10 20 30    255 0 255
PPM
# Gray levels of the same size.
cat > "$tmp/gray.pgm" <<'PGM'
P2 4 3 255
0 64 128 255
255 200 100 50
7 0 255 1
PGM
# Alpha: opaque, half (128), clear.
cat > "$tmp/alpha.pgm" <<'PGM'
P2 4 3 255
255 128 0 255
255 255 255 128
255 255 0 255
PGM
strip=(-strip -define png:exclude-chunks=date,time)
convert "$tmp/colour.ppm" "${strip[@]}" -define png:color-type=2 PNG24:im_rgb.png
convert "$tmp/colour.ppm" "${strip[@]}" -depth 16 -define png:color-type=2 PNG48:im_rgb16.png
convert "$tmp/colour.ppm" "${strip[@]}" -define png:color-type=3 PNG8:im_palette.png
convert "$tmp/colour.ppm" "${strip[@]}" -define png:color-type=3 -define png:bit-depth=4 PNG8:im_palette4.png
convert "$tmp/colour.ppm" "${strip[@]}" -interlace PNG PNG24:im_interlaced.png
convert "$tmp/colour.ppm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "${strip[@]}" \
  -define png:color-type=6 PNG32:im_rgba.png
convert "$tmp/gray.pgm" "${strip[@]}" -define png:color-type=0 -define png:bit-depth=8 im_gray.png
convert "$tmp/gray.pgm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "${strip[@]}" \
  -define png:color-type=4 im_gray_alpha.png
convert "$tmp/gray.pgm" -threshold 50% "${strip[@]}" -define png:color-type=0 -define png:bit-depth=1 im_gray1.png
