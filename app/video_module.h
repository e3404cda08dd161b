/* The video module's interface: FFmpeg's encoders behind a few C calls, in a library of its own
 * that the program loads only when a video is asked for. Linking FFmpeg's libraries into the
 * program itself would load some 140 shared libraries at every start. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct voxel_video_settings {
    int width, height; /* the frames' */
    int fps;
    int quality; /* the constant rate factor; below 0: the encoder's default */
};

/* The module's calls, as one table: what `voxel_video_module` returns. Each writes the reason of
 * a failure, one line, into `error` (`error_size` bytes) and returns null or nonzero. */
struct voxel_video_calls {
    /* Opens a video at `path` in the container `ending` names (".mp4", ".mkv", ".webm", ".gif"). */
    void *(*open)(const char *path, const char *ending, const struct voxel_video_settings *settings,
                  char *error, size_t error_size);
    /* Encodes a frame of the settings' size, words 0x00RRGGBB row after row. */
    int (*frame)(void *video, const uint32_t *pixels, char *error, size_t error_size);
    /* Encodes what the encoder holds back and ends the file. */
    int (*end)(void *video, char *error, size_t error_size);
    /* Frees everything; the file stays as it is. */
    void (*close)(void *video);
};

const struct voxel_video_calls *voxel_video_module(void);

#ifdef __cplusplus
}
#endif
