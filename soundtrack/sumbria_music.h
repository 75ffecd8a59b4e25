/* The music module's interface: all that the program and sumbria-music.so,
 * which holds the sound libraries and the player, know of each other. The
 * program loads the module only when music is to play. */
#ifndef SUMBRIA_MUSIC_H
#define SUMBRIA_MUSIC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. A module refuses options of another. */
#define SUMBRIA_MUSIC_VERSION 1

/* Where the music goes. */
enum sumbria_music_output {
  SUMBRIA_MUSIC_AUTOMATIC = 0, /* the first sound output that opens */
  SUMBRIA_MUSIC_SILENT = 1     /* nowhere, at the pace it would play */
};

struct sumbria_music_options {
  int version;             /* SUMBRIA_MUSIC_VERSION */
  const char* module_path; /* the tracker module; a regular file or a pipe */
  int output;              /* an enum sumbria_music_output */
};

/* Why the music is silent, if it is. */
enum sumbria_music_fault {
  SUMBRIA_MUSIC_PLAYING = 0,
  SUMBRIA_MUSIC_NO_SOUND = 1, /* no sound output, or the sound library did not start */
  SUMBRIA_MUSIC_NO_MODULE = 2 /* the module did not load */
};

/* What starting the music came to: its fault, and the reason in the words
 * of the library that failed, cut to fit and always NUL-terminated. */
struct sumbria_music_report {
  int fault; /* an enum sumbria_music_fault */
  char reason[512];
};

/* The music while it plays. */
typedef struct sumbria_music sumbria_music;

/* Starts the music on a thread of its own, which takes no signals, and fills
 * in report. A music that failed to start plays silence until it is stopped;
 * null only when there is no memory for it or the options are of another
 * version, as report says. */
sumbria_music* sumbria_music_start(const struct sumbria_music_options* options,
                                   struct sumbria_music_report* report);

/* Stops the music and releases everything it holds; null is nothing. */
void sumbria_music_stop(sumbria_music* music);

#ifdef __cplusplus
}
#endif

#endif
