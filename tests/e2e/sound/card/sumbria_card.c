/*
 * A sound card for the tests, where the machine has none: an alsa-lib I/O
 * plugin that takes audio out of its buffer in real time, as a card's DMA
 * does, and records what it plays.
 *
 * Built as libasound_module_pcm_sumbriacard.so and chosen in an .asoundrc:
 *
 *   pcm_type.sumbriacard { lib "/abs/path/libasound_module_pcm_sumbriacard.so" }
 *   pcm.!default {
 *       type sumbriacard
 *       file "/abs/path/card.raw"  # optional: the recording
 *       log "/abs/path/card.log"   # optional: a line for each event
 *       ppm 0                      # optional: how far the card's clock is off
 *       origin 123456789000        # optional: CLOCK_MONOTONIC ns of frame 0
 *   }
 *
 * Playback only: S16_LE, one or two channels, 44100 or 48000 Hz, periods of
 * 256 to 65536 bytes, at least two of them, a buffer of at most 192000 bytes
 * (a second of 48000 Hz stereo). Plain and mmap interleaved access.
 *
 * The clock: the card plays rate * (1 + ppm / 1e6) frames a second of
 * CLOCK_MONOTONIC, ppm > 0 a card that runs fast. How many frames are due is
 * worked out from the time of the open every time, never by adding up
 * sleeps, so the card does not drift. A thread of its own plays what is due
 * every few milliseconds (at most half a period), and any call that reads the
 * card's position plays up to that instant first, so the position is exact.
 *
 * The recording holds one frame, in the stream's format, for every frame time
 * since the open: what was played, and silence wherever nothing was (before
 * the start, stopped, paused, starved, in XRUN). A frame's offset in the file
 * is therefore its time on the card's clock, and a gap in the sound is a run
 * of zeros at the place it happened. It is written with write(2) as it plays,
 * so a reader sees it grow and a SIGKILL of the player loses nothing that was
 * due more than a few milliseconds before. The open truncates it and holds a
 * flock on it until the close: a second open meanwhile fails with EBUSY, as a
 * card without a mixer in front of it does. With `origin`, frame 0 is that
 * instant instead: the file is kept, and each open first fills the time since
 * the end of the file with silence, so one recording spans many opens (which
 * must then all use one format).
 *
 * An underrun is a due frame the buffer does not hold. With the usual stop
 * threshold (anything under the boundary) the stream goes to XRUN: writes
 * fail with -EPIPE until snd_pcm_prepare or snd_pcm_recover. With the stop
 * threshold at the boundary ("never stop") it plays silence and resumes as
 * soon as audio comes, counting one underrun for the whole stretch. A frame
 * is in time if it is there when the card next plays, which is at most a tick
 * of its thread after the frame was due. Draining is not starving: the drain
 * ends where the buffer runs dry.
 *
 * The poll descriptor is an eventfd kept readable exactly while a write would
 * not block (avail >= avail_min, or the stream is stopped or in XRUN), so
 * neither snd_pcm_wait nor a poll loop spins.
 *
 * The log is appended to, a line at a time with one write(2) each:
 *   open 0 T0     (T0: the CLOCK_MONOTONIC ns that frame 0 stands for)
 *   params FRAME FORMAT RATE CHANNELS PERIOD BUFFER
 *   start|stop|pause|resume|drain|drained|close FRAME
 *   underrun FRAME
 *   busy 0        (an open refused because the card was in use)
 * FRAME is the position in the recording the event happened at; for an
 * underrun, the first frame that was missing.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

/* Nanoseconds times the rate times (1e6 + ppm) pass 64 bits within a second. */
__extension__ typedef unsigned __int128 wide_t;

#define MAX_CHANNELS 2u
#define SCRATCH_FRAMES 4096u
#define MAX_TICK_NS 5000000
#define MIN_TICK_NS 500000

enum card_state {
	CARD_IDLE,     /* not prepared: open, set up, stopped, drained */
	CARD_PREPARED,
	CARD_RUNNING,
	CARD_PAUSED,
	CARD_DRAINING,
	CARD_XRUN,
};

struct card {
	snd_pcm_ioplug_t io;

	/* Guards everything below; the clock thread and the application meet
	 * here. Taken inside alsa-lib's own lock, never the other way round. */
	pthread_mutex_t lock;
	pthread_cond_t wake;    /* the clock thread's sleep */
	pthread_cond_t changed; /* a blocking drain waits here */
	pthread_t thread;
	int thread_started;
	int closing;

	long ppm;
	int64_t t0;
	int rec_fd;
	int log_fd;
	int poll_fd;
	int poll_ready;

	/* The recording's format, fixed by the first hw_params. */
	snd_pcm_format_t format;
	unsigned int channels;
	unsigned int rate;
	size_t frame_bytes;
	int keep_file;
	uint64_t out; /* frames in the recording */

	enum card_state state;
	snd_pcm_uframes_t buffer_size;
	snd_pcm_uframes_t avail_min;
	snd_pcm_uframes_t stop_threshold;
	snd_pcm_uframes_t boundary;
	int64_t tick_ns;
	/* Frames played and frames written since the last prepare. */
	uint64_t hw;
	uint64_t appl;
	int starving;
	unsigned char *ring;
	snd_pcm_channel_area_t ring_areas[MAX_CHANNELS];
	unsigned char *scratch;
};

static int64_t now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void note(struct card *c, const char *event, uint64_t frame, const char *fmt, ...)
{
	char line[256];
	int n;

	if (c->log_fd < 0)
		return;
	n = snprintf(line, sizeof(line), "%s %llu", event, (unsigned long long)frame);
	if (fmt && n > 0 && (size_t)n < sizeof(line)) {
		va_list ap;
		va_start(ap, fmt);
		n += vsnprintf(line + n, sizeof(line) - (size_t)n, fmt, ap);
		va_end(ap);
	}
	if (n <= 0 || (size_t)n >= sizeof(line) - 1)
		return;
	line[n++] = '\n';
	/* One write for the line: other opens append to the same log. */
	if (write(c->log_fd, line, (size_t)n) < 0)
		return;
}

static void write_all(int fd, const unsigned char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return; /* a full disk loses the recording, not the playing */
		}
		buf += n;
		len -= (size_t)n;
	}
}

static uint64_t frames_due(const struct card *c, int64_t now)
{
	wide_t f;

	if (now <= c->t0)
		return 0;
	f = (wide_t)(uint64_t)(now - c->t0) * c->rate * (uint64_t)(1000000 + c->ppm);
	return (uint64_t)(f / 1000000000000000ull);
}

static snd_pcm_uframes_t queued(const struct card *c)
{
	return (snd_pcm_uframes_t)(c->appl - c->hw);
}

static int ready(const struct card *c)
{
	switch (c->state) {
	case CARD_IDLE:
	case CARD_XRUN:
		return 1;
	case CARD_DRAINING:
		return 0; /* becomes idle once drained */
	default:
		return c->buffer_size - queued(c) >= c->avail_min;
	}
}

static void update_poll(struct card *c)
{
	uint64_t one = 1;
	int r = ready(c);

	if (r == c->poll_ready)
		return;
	if (r) {
		if (write(c->poll_fd, &one, sizeof(one)) < 0)
			return;
	} else if (read(c->poll_fd, &one, sizeof(one)) < 0 && errno != EAGAIN) {
		return;
	}
	c->poll_ready = r;
}

static void set_state(struct card *c, enum card_state state)
{
	c->state = state;
	pthread_cond_broadcast(&c->changed);
}

/* A due frame the buffer does not hold; at is its place in the recording. */
static void missing(struct card *c, uint64_t at)
{
	if (c->state == CARD_DRAINING) {
		set_state(c, CARD_IDLE);
		note(c, "drained", at, NULL);
		return;
	}
	if (c->stop_threshold >= c->boundary) {
		if (!c->starving)
			note(c, "underrun", at, NULL);
		c->starving = 1;
		return;
	}
	set_state(c, CARD_XRUN);
	note(c, "underrun", at, NULL);
}

static void take_from_ring(struct card *c, unsigned char *dst, snd_pcm_uframes_t frames)
{
	size_t fb = c->frame_bytes;
	snd_pcm_uframes_t at = (snd_pcm_uframes_t)(c->hw % c->buffer_size);
	snd_pcm_uframes_t first = c->buffer_size - at;

	if (first > frames)
		first = frames;
	memcpy(dst, c->ring + at * fb, first * fb);
	memcpy(dst + first * fb, c->ring, (frames - first) * fb);
	c->hw += frames;
}

/* Plays, and records, every frame due by now. Called with the lock held. */
static void play_until(struct card *c, int64_t now)
{
	uint64_t due;

	if (!c->frame_bytes)
		return;
	due = frames_due(c, now);
	while (c->out < due) {
		snd_pcm_uframes_t chunk = SCRATCH_FRAMES, played = 0;

		if (due - c->out < chunk)
			chunk = (snd_pcm_uframes_t)(due - c->out);
		if (c->state == CARD_RUNNING || c->state == CARD_DRAINING) {
			played = queued(c);
			if (played > chunk)
				played = chunk;
			take_from_ring(c, c->scratch, played);
			if (played < chunk)
				missing(c, c->out + played);
			else
				c->starving = 0;
			if (c->state == CARD_DRAINING && queued(c) == 0)
				missing(c, c->out + played);
		}
		snd_pcm_format_set_silence(c->format, c->scratch + played * c->frame_bytes,
					   (unsigned int)((chunk - played) * c->channels));
		if (c->rec_fd >= 0)
			write_all(c->rec_fd, c->scratch, chunk * c->frame_bytes);
		c->out += chunk;
	}
	/* A stop threshold under the buffer size stops the stream before it
	 * runs dry, as the kernel does. */
	if (c->state == CARD_RUNNING && c->stop_threshold < c->buffer_size &&
	    c->buffer_size - queued(c) >= c->stop_threshold) {
		set_state(c, CARD_XRUN);
		note(c, "underrun", c->out, NULL);
	}
	update_poll(c);
}

static void *clock_thread(void *arg)
{
	struct card *c = arg;

	pthread_mutex_lock(&c->lock);
	while (!c->closing) {
		int64_t now = now_ns(), next;
		struct timespec ts;

		play_until(c, now);
		if (!c->frame_bytes) {
			pthread_cond_wait(&c->wake, &c->lock);
			continue;
		}
		/* Wake on a fixed grid: a late wake-up shifts no later one. */
		if (now >= c->t0)
			next = c->t0 + ((now - c->t0) / c->tick_ns + 1) * c->tick_ns;
		else
			next = now + c->tick_ns;
		ts.tv_sec = next / 1000000000;
		ts.tv_nsec = next % 1000000000;
		pthread_cond_timedwait(&c->wake, &c->lock, &ts);
	}
	pthread_mutex_unlock(&c->lock);
	return NULL;
}

static int card_start(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	c->starving = 0;
	set_state(c, CARD_RUNNING);
	note(c, "start", c->out, NULL);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_stop(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	if (c->state != CARD_IDLE)
		note(c, "stop", c->out, NULL);
	set_state(c, CARD_IDLE);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_prepare(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	c->hw = 0;
	c->appl = 0;
	c->starving = 0;
	set_state(c, CARD_PREPARED);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_pause(snd_pcm_ioplug_t *io, int enable)
{
	struct card *c = io->private_data;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	set_state(c, enable ? CARD_PAUSED : CARD_RUNNING);
	note(c, enable ? "pause" : "resume", c->out, NULL);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

/* alsa-lib calls this in PREPARED too, without starting the stream first;
 * as in the kernel, a drain then plays what was written, and a drain while
 * paused plays on. In non-blocking mode the caller polls until drained and
 * calls snd_pcm_drain again. */
static int card_drain(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;
	int err = 0;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	if (c->state == CARD_PREPARED || c->state == CARD_RUNNING || c->state == CARD_PAUSED) {
		note(c, "drain", c->out, NULL);
		set_state(c, CARD_DRAINING);
		if (!queued(c))
			missing(c, c->out);
		update_poll(c);
	}
	while (c->state == CARD_DRAINING) {
		if (io->nonblock) {
			err = -EAGAIN;
			break;
		}
		pthread_cond_wait(&c->changed, &c->lock);
	}
	pthread_mutex_unlock(&c->lock);
	return err;
}

static snd_pcm_uframes_t ring_distance(const struct card *c, snd_pcm_uframes_t to)
{
	snd_pcm_uframes_t from = (snd_pcm_uframes_t)(c->hw % c->boundary);
	return to >= from ? to - from : to + (c->boundary - from);
}

/* The application may have moved its pointer without writing (rewind,
 * forward); follow it as long as it stays within the buffer. */
static void follow_appl(struct card *c, snd_pcm_uframes_t appl_ptr)
{
	snd_pcm_uframes_t d = ring_distance(c, appl_ptr % c->boundary);
	if (d <= c->buffer_size)
		c->appl = c->hw + d;
}

static snd_pcm_sframes_t card_pointer(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;
	snd_pcm_sframes_t hw;

	pthread_mutex_lock(&c->lock);
	if (!c->frame_bytes) {
		pthread_mutex_unlock(&c->lock);
		return 0;
	}
	if (c->state != CARD_XRUN)
		follow_appl(c, io->appl_ptr);
	play_until(c, now_ns());
	if (c->state == CARD_XRUN)
		hw = -EPIPE;
	else
		hw = (snd_pcm_sframes_t)(c->hw % c->boundary);
	pthread_mutex_unlock(&c->lock);
	return hw;
}

static snd_pcm_sframes_t card_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
				       snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
	struct card *c = io->private_data;
	snd_pcm_uframes_t at, done = 0;

	pthread_mutex_lock(&c->lock);
	/* offset is into the caller's areas; the place in the ring follows
	 * the application pointer, which alsa-lib moves after this returns. */
	at = io->appl_ptr % c->buffer_size;
	while (done < size) {
		snd_pcm_uframes_t n = size - done;
		if (n > c->buffer_size - at)
			n = c->buffer_size - at;
		snd_pcm_areas_copy(c->ring_areas, at, areas, offset + done, c->channels, n, c->format);
		done += n;
		at = (at + n) % c->buffer_size;
	}
	follow_appl(c, (io->appl_ptr + size) % c->boundary);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return (snd_pcm_sframes_t)size;
}

static int card_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds,
			     unsigned short *revents)
{
	struct card *c = io->private_data;
	int r;

	if (nfds != 1)
		return -EINVAL;
	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	r = c->poll_ready;
	pthread_mutex_unlock(&c->lock);
	*revents = (unsigned short)((r ? POLLOUT : 0) | (pfd[0].revents & (POLLERR | POLLNVAL)));
	return 0;
}

static int card_hw_params(snd_pcm_ioplug_t *io, snd_pcm_hw_params_t *params)
{
	struct card *c = io->private_data;
	size_t fb = (size_t)snd_pcm_format_physical_width(io->format) / 8 * io->channels;
	unsigned char *ring;
	int64_t tick;
	unsigned int ch;
	(void)params;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	if (c->frame_bytes && (io->format != c->format || io->channels != c->channels ||
			       io->rate != c->rate)) {
		SNDERR("sumbriacard: the recording is %s, %u channels, %u Hz; an open cannot change that",
		       snd_pcm_format_name(c->format), c->channels, c->rate);
		pthread_mutex_unlock(&c->lock);
		return -EINVAL;
	}
	ring = realloc(c->ring, io->buffer_size * fb);
	if (!ring) {
		pthread_mutex_unlock(&c->lock);
		return -ENOMEM;
	}
	c->ring = ring;
	if (!c->frame_bytes) {
		c->scratch = malloc(SCRATCH_FRAMES * fb);
		if (!c->scratch) {
			pthread_mutex_unlock(&c->lock);
			return -ENOMEM;
		}
		if (c->keep_file && c->rec_fd >= 0) {
			/* Whole frames only: a player killed in mid-write may
			 * have left a frame half written. */
			struct stat st;
			if (fstat(c->rec_fd, &st) == 0) {
				c->out = (uint64_t)st.st_size / fb;
				if (ftruncate(c->rec_fd, (off_t)(c->out * fb)) < 0 ||
				    lseek(c->rec_fd, 0, SEEK_END) < 0)
					SNDERR("sumbriacard: cannot go on with the recording: %s", strerror(errno));
			}
		}
		c->format = io->format;
		c->channels = io->channels;
		c->rate = io->rate;
		c->frame_bytes = fb;
	}
	for (ch = 0; ch < c->channels; ch++) {
		c->ring_areas[ch].addr = c->ring;
		c->ring_areas[ch].first = ch * (unsigned int)snd_pcm_format_physical_width(c->format);
		c->ring_areas[ch].step = (unsigned int)(fb * 8);
	}
	c->buffer_size = io->buffer_size;
	c->avail_min = io->period_size;
	c->stop_threshold = io->buffer_size;
	/* sw_params brings the real one; this is alsa-lib's default. */
	c->boundary = io->buffer_size;
	while (c->boundary * 2 <= LONG_MAX - io->buffer_size)
		c->boundary *= 2;
	tick = (int64_t)io->period_size * 1000000000 / io->rate / 2;
	c->tick_ns = tick > MAX_TICK_NS ? MAX_TICK_NS : tick < MIN_TICK_NS ? MIN_TICK_NS : tick;
	c->hw = 0;
	c->appl = 0;
	set_state(c, CARD_IDLE);
	play_until(c, now_ns());
	note(c, "params", c->out, " %s %u %u %lu %lu", snd_pcm_format_name(c->format), c->rate,
	     c->channels, (unsigned long)io->period_size, (unsigned long)io->buffer_size);
	update_poll(c);
	pthread_cond_signal(&c->wake);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_hw_free(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;

	pthread_mutex_lock(&c->lock);
	play_until(c, now_ns());
	set_state(c, CARD_IDLE);
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_sw_params(snd_pcm_ioplug_t *io, snd_pcm_sw_params_t *params)
{
	struct card *c = io->private_data;
	snd_pcm_uframes_t avail_min, stop_threshold, boundary;

	if (snd_pcm_sw_params_get_avail_min(params, &avail_min) < 0 ||
	    snd_pcm_sw_params_get_stop_threshold(params, &stop_threshold) < 0 ||
	    snd_pcm_sw_params_get_boundary(params, &boundary) < 0)
		return -EINVAL;
	pthread_mutex_lock(&c->lock);
	c->avail_min = avail_min ? avail_min : 1;
	c->stop_threshold = stop_threshold;
	c->boundary = boundary;
	update_poll(c);
	pthread_mutex_unlock(&c->lock);
	return 0;
}

static int card_close(snd_pcm_ioplug_t *io)
{
	struct card *c = io->private_data;

	if (c->thread_started) {
		pthread_mutex_lock(&c->lock);
		c->closing = 1;
		pthread_cond_signal(&c->wake);
		pthread_mutex_unlock(&c->lock);
		pthread_join(c->thread, NULL);
	}
	/* The recording runs up to the close. */
	play_until(c, now_ns());
	note(c, "close", c->out, NULL);
	if (c->rec_fd >= 0)
		close(c->rec_fd);
	if (c->log_fd >= 0)
		close(c->log_fd);
	if (c->poll_fd >= 0)
		close(c->poll_fd);
	pthread_cond_destroy(&c->wake);
	pthread_cond_destroy(&c->changed);
	pthread_mutex_destroy(&c->lock);
	free(c->ring);
	free(c->scratch);
	free(c);
	return 0;
}

static const snd_pcm_ioplug_callback_t card_callbacks = {
	.start = card_start,
	.stop = card_stop,
	.pointer = card_pointer,
	.transfer = card_transfer,
	.close = card_close,
	.hw_params = card_hw_params,
	.hw_free = card_hw_free,
	.sw_params = card_sw_params,
	.prepare = card_prepare,
	.drain = card_drain,
	.pause = card_pause,
	.poll_revents = card_poll_revents,
};

static int set_constraints(snd_pcm_ioplug_t *io)
{
	static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
					      SND_PCM_ACCESS_MMAP_INTERLEAVED};
	static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
	static const unsigned int rates[] = {44100, 48000};
	int err;

	if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, MAX_CHANNELS)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, 2, rates)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 65536)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 512, 192000)) < 0 ||
	    (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
		return err;
	return 0;
}

static int get_integer(snd_config_t *n, long long *value)
{
	long v;

	if (snd_config_get_integer64(n, value) == 0)
		return 0;
	if (snd_config_get_integer(n, &v) == 0) {
		*value = v;
		return 0;
	}
	return -EINVAL;
}

static int open_recording(struct card *c, const char *file, const char *log)
{
	if (log) {
		c->log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
		if (c->log_fd < 0) {
			SNDERR("sumbriacard: cannot open the log %s: %s", log, strerror(errno));
			return -errno;
		}
	}
	if (!file)
		return 0;
	/* Neither O_TRUNC nor O_APPEND: the file is cut only once it is ours,
	 * and with an origin it grows from its end. */
	c->rec_fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (c->rec_fd < 0) {
		SNDERR("sumbriacard: cannot open the recording %s: %s", file, strerror(errno));
		return -errno;
	}
	if (flock(c->rec_fd, LOCK_EX | LOCK_NB) < 0) {
		int err = errno == EWOULDBLOCK ? -EBUSY : -errno;
		note(c, "busy", 0, NULL);
		return err;
	}
	if (!c->keep_file && ftruncate(c->rec_fd, 0) < 0) {
		SNDERR("sumbriacard: cannot truncate %s: %s", file, strerror(errno));
		return -errno;
	}
	return 0;
}

static void free_unopened(struct card *c)
{
	if (c->rec_fd >= 0)
		close(c->rec_fd);
	if (c->log_fd >= 0)
		close(c->log_fd);
	if (c->poll_fd >= 0)
		close(c->poll_fd);
	pthread_cond_destroy(&c->wake);
	pthread_cond_destroy(&c->changed);
	pthread_mutex_destroy(&c->lock);
	free(c);
}

SND_PCM_PLUGIN_DEFINE_FUNC(sumbriacard)
{
	snd_config_iterator_t i, next;
	const char *file = NULL, *log = NULL;
	long long ppm = 0, origin = 0;
	int has_origin = 0, err;
	pthread_condattr_t attr;
	sigset_t all, old;
	struct card *c;
	(void)root;

	snd_config_for_each(i, next, conf) {
		snd_config_t *n = snd_config_iterator_entry(i);
		const char *id;

		if (snd_config_get_id(n, &id) < 0)
			continue;
		if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint"))
			continue;
		if (!strcmp(id, "file") || !strcmp(id, "log")) {
			if (snd_config_get_string(n, !strcmp(id, "file") ? &file : &log) < 0) {
				SNDERR("sumbriacard: %s must be a string", id);
				return -EINVAL;
			}
		} else if (!strcmp(id, "ppm")) {
			if (get_integer(n, &ppm) < 0 || ppm <= -1000000 || ppm >= 1000000) {
				SNDERR("sumbriacard: ppm must be an integer above -1000000 and below 1000000");
				return -EINVAL;
			}
		} else if (!strcmp(id, "origin")) {
			if (get_integer(n, &origin) < 0 || origin < 0) {
				SNDERR("sumbriacard: origin must be CLOCK_MONOTONIC nanoseconds");
				return -EINVAL;
			}
			has_origin = 1;
		} else {
			SNDERR("sumbriacard: unknown field %s", id);
			return -EINVAL;
		}
	}
	if (stream != SND_PCM_STREAM_PLAYBACK) {
		SNDERR("sumbriacard: this card only plays");
		return -EINVAL;
	}

	c = calloc(1, sizeof(*c));
	if (!c)
		return -ENOMEM;
	c->rec_fd = c->log_fd = -1;
	c->ppm = (long)ppm;
	c->keep_file = has_origin;
	c->tick_ns = MAX_TICK_NS;
	pthread_mutex_init(&c->lock, NULL);
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	pthread_cond_init(&c->wake, &attr);
	pthread_condattr_destroy(&attr);
	pthread_cond_init(&c->changed, NULL);
	c->poll_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (c->poll_fd < 0) {
		err = -errno;
		free_unopened(c);
		return err;
	}
	err = open_recording(c, file, log);
	if (err < 0) {
		free_unopened(c);
		return err;
	}
	c->t0 = has_origin ? (int64_t)origin : now_ns();
	note(c, "open", 0, " %lld", (long long)c->t0);

	c->io.version = SND_PCM_IOPLUG_VERSION;
	c->io.name = "Sumbria test card";
	c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
	c->io.poll_fd = c->poll_fd;
	c->io.poll_events = POLLIN;
	c->io.mmap_rw = 0;
	c->io.callback = &card_callbacks;
	c->io.private_data = c;
	c->poll_ready = 0;
	update_poll(c);

	err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
	if (err < 0) {
		free_unopened(c);
		return err;
	}
	/* alsa-lib tells the plugin only of later snd_pcm_nonblock calls. */
	c->io.nonblock = (mode & SND_PCM_NONBLOCK) != 0;
	err = set_constraints(&c->io);
	if (err < 0) {
		snd_pcm_ioplug_delete(&c->io);
		return err;
	}
	/* The application's signals are not for this thread. */
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	err = -pthread_create(&c->thread, NULL, clock_thread, c);
	pthread_sigmask(SIG_SETMASK, &old, NULL);
	if (err < 0) {
		snd_pcm_ioplug_delete(&c->io);
		return err;
	}
	c->thread_started = 1;
	pthread_setname_np(c->thread, "sumbriacard");
	*pcmp = c->io.pcm;
	return 0;
}

SND_PCM_PLUGIN_SYMBOL(sumbriacard)
