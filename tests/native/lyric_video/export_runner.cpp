// A program that muxes one lyric video and ends: the export as the program
// runs it, in a process a test can kill mid-way.
#include <chrono>
#include <cstdio>

#include "lyric_video/video_export.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FFMPEG RECORDING SONG OUTPUT\n", argv[0]);
    return 2;
  }
  auto done =
      korval::lyric_video::mux_lyric_video(argv[1], {argv[2], argv[3], argv[4]}, std::chrono::seconds(60));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
