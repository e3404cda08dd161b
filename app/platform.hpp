// The thin layer between the operating system and the application's `SDL_main`.
#pragma once

// The application entry point. On Windows SDL's own entry shim calls it; elsewhere ours does.
extern "C" int SDL_main(int argc, char **argv);

// Makes sure standard input, output and error reach the console. On Windows SDL's shim may have
// sent output to files beside the executable, so the streams are reopened on "CON". Elsewhere a
// stream the caller closed is opened on /dev/null, so that no file the program opens later
// takes its place (a PNG receiving the frame-rate lines), and a closed pipe or a file over the
// size limit is reported as a failed write rather than ending the process unannounced.
void attach_console_streams();

// The SDL video driver that opens a real window on this platform, or null where SDL's own
// choice is the right one. SDL 1.2 would otherwise fall back to drawing in the terminal with
// characters when there is no display.
const char *window_video_driver();

// From now on SIGINT and SIGTERM end the frame loop instead of the process (SDL turns them into
// a quit event otherwise, which would exit with status 0).
void install_stop_signals();

// The stop signal received, or 0.
int stop_signal();
