#!/usr/bin/env bash
# Makes the sound fixtures of the sound tests in the folder given: one piece of
# 30 seconds (two voices of changing notes under soft noise, as music varies;
# a steady tone would print as nothing) encoded by the real encoders, and its
# neighbours that are not the same song.
#
#   make_sounds.sh FOLDER
#
#   song.wav         the piece (44.1 kHz stereo)
#   cbr128.mp3       lame -b 128          v0.mp3   lame -V 0
#   v2.mp3           lame -V 2            cbr320.mp3  lame -b 320
#   cbr192.mp3       lame -b 192          song.flac   flac -5
#   song.ogg         oggenc -q 3          song.opus   opusenc --bitrate 96
#   song.m4a         ffmpeg AAC 128k      song.wma    ffmpeg WMA 2 128k
#   damaged.mp3      cbr128.mp3 with 12 % of its bytes in the middle overwritten
#   truncated.mp3    v0.mp3 cut at 60 %
#   other.mp3        a different piece of the same length (lame -V 2)
#   slower.mp3       the piece 10 % slower (ffmpeg atempo, lame -V 2): another edit
#   shares.mp3       another song of the same length holding the piece's first
#                    16 s from its 7th second on (a sample, lame -V 2)
#   garbage.mp3      random bytes with an .mp3 name
#   video.mkv        a picture without sound
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
piece() { # seconds, expression of the voices, noise seed
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$2:s=44100:d=$1" -f lavfi -i "anoisesrc=d=$1:c=pink:r=44100:a=0.05:seed=$3" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" -c:a pcm_s16le -bitexact "$4"
}
# The two pieces at once, then every encoder at once: seconds, not many.
piece 30 "0.35*sin(2*PI*t*220*pow(2\,mod(floor(t*4)*7\,12)/12))+0.25*sin(2*PI*t*330*pow(2\,mod(floor(t*2.5)*5\,9)/12))*(1-mod(t*2.5\,1))" 1 song.wav &
piece 30 "0.35*sin(2*PI*t*196*pow(2\,mod(floor(t*3)*5\,11)/12))+0.25*sin(2*PI*t*294*pow(2\,mod(floor(t*1.5)*7\,10)/12))*(1-mod(t*1.5\,1))" 2 other.wav &
wait
ffmpeg -v error -y -i song.wav -filter:a atempo=0.9 -c:a pcm_s16le -bitexact slower.wav &
lame --quiet -b 128 song.wav cbr128.mp3 &
lame --quiet -b 192 song.wav cbr192.mp3 &
lame --quiet -b 320 song.wav cbr320.mp3 &
lame --quiet -V 0 song.wav v0.mp3 &
lame --quiet -V 2 song.wav v2.mp3 &
lame --quiet -V 2 other.wav other.mp3 &
flac --silent -5 -o song.flac song.wav &
oggenc --quiet -q 3 -o song.ogg song.wav &
opusenc --quiet --bitrate 96 song.wav song.opus &
ffmpeg -v error -y -i song.wav -c:a aac -b:a 128k song.m4a &
ffmpeg -v error -y -i song.wav -c:a wmav2 -b:a 128k song.wma &
ffmpeg -v error -y -f lavfi -i "testsrc=d=2:s=64x64" -c:v ffv1 video.mkv &
wait
lame --quiet -V 2 slower.wav slower.mp3
ffmpeg -v error -y -i other.wav -i song.wav -filter_complex \
  "[0]atrim=0:7[a];[1]atrim=0:16,asetpts=PTS-STARTPTS[b];[0]atrim=7:14,asetpts=PTS-STARTPTS[c];[a][b][c]concat=n=3:v=0:a=1" \
  -c:a pcm_s16le -bitexact shares.wav
lame --quiet -V 2 shares.wav shares.mp3
cp cbr128.mp3 damaged.mp3
size=$(stat -c %s damaged.mp3)
# Noise of a fixed seed as the bytes written over it: the same damage every run.
noise() {
  ffmpeg -v error -y -f lavfi -i "anoisesrc=d=2:c=white:r=44100:seed=$1" -f s16le noise.raw
  head -c "$2" noise.raw
}
noise 7 $((size * 12 / 100)) | dd of=damaged.mp3 bs=4096 seek=$((size * 40 / 100)) oflag=seek_bytes conv=notrunc status=none
v0=$(stat -c %s v0.mp3)
head -c $((v0 * 60 / 100)) v0.mp3 >truncated.mp3
noise 8 20000 >garbage.mp3
rm -f other.wav slower.wav shares.wav noise.raw
for f in cbr128.mp3 cbr192.mp3 cbr320.mp3 v0.mp3 v2.mp3 other.mp3 slower.mp3 shares.mp3 song.flac song.ogg song.opus song.m4a \
  song.wma damaged.mp3 \
  truncated.mp3 garbage.mp3 video.mkv; do
  [[ -s $f ]] || { echo "make_sounds.sh: $f was not made" >&2; exit 1; }
done
